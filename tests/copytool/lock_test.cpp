// Locked sources: the wait prompt and the answers to it, with the keys
// coming from standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "copytool_fixture.h"
#include "lock_helpers.h"

namespace copytool_test {
namespace {

using host::share::Access;
using host::share::Share;

// A source held exclusively elsewhere is waited for, never reported as a
// source error; skip leaves an older destination as it was.
TEST_F(CopyToolTest, SourceHeldElsewherePromptsAndAnswersAct) {
    const struct {
        std::string keys, after_prompt;
    } cases[] = {
        {"s", "S\r\n"},
        {"a", "A\r\n"},
        {"\x07", ""},                           // Ctrl+G aborts without an echo
        {"x\x1b" "a", "X\r\n" + kLockPrompt + "\x1b\r\n" + kLockPrompt + "A\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        dir.Write("SRC.TXT", "new");
        dir.Write("DST.TXT", "older copy");
        SharedHold hold(dir.Path("SRC.TXT"), Access::Read, Share::DenyAll);
        ExpectRun({"SRC.TXT", "DST.TXT"}, "\r\n" + kLockPrompt + c.after_prompt, c.keys);
        hold.Release();
        EXPECT_EQ(dir.Read("DST.TXT"), "older copy");
    }
}

// A locked block brings the prompt below the copy line; skip removes the
// partial destination and the run goes on, abort ends it. The search order
// is the directory's: when B comes first, the key before A is dropped
// between the files, so an "x" goes ahead of the answer.
TEST_F(CopyToolTest, LockedBlockSkipRemovesPartialCopyAbortEndsRun) {
    dir.Write("in/A.BIN", Pattern(3 * 8192));
    dir.Write("in/B.BIN", Pattern(100));
    dir.Write("out/x", "");
    const std::string locked_a = "Copying IN/A.BIN to OUT\\A.BIN.... ...\r\n" + kLockPrompt;
    const std::string b = CopyLine("IN/B.BIN", "OUT\\B.BIN", 1);
    const struct {
        std::string answer;
        bool b_copied;
    } cases[] = {{"s", true}, {"A", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        RangeLock lock(dir.Path("in/A.BIN"), 8192, 8192);
        const harness::ToolResult run = RunToolIn({"in/*.BIN", "out"}, "x" + c.answer);
        lock.Release();
        const std::string answer = Upper(c.answer) + "\r\n";
        const std::string a_first =
            kBanner + locked_a + "X\r\n" + kLockPrompt + answer + (c.b_copied ? b : "");
        const std::string b_first = kBanner + b + locked_a + answer;
        EXPECT_TRUE(run.out == a_first || run.out == b_first) << run.out;
        EXPECT_FALSE(dir.Exists("out/A.BIN"));
        EXPECT_EQ(dir.Exists("out/B.BIN"), c.b_copied || run.out == b_first);
        std::remove(dir.Path("out/B.BIN").c_str());
    }
}

// Another program's shared (read) lock on a block stops nobody's read: the
// copy runs through without a prompt (the S waiting in the input would
// answer one).
TEST_F(CopyToolTest, SharedLockOnABlockIsCopiedWithoutAWait) {
    dir.Write("SRC.BIN", Pattern(3 * 8192));
    RangeLock lock(dir.Path("SRC.BIN"), 8192, 8192, F_RDLCK);
    ExpectRun({"SRC.BIN", "DST.BIN"}, CopyLine("SRC.BIN", "DST.BIN", 3), "s");
    EXPECT_EQ(dir.Read("DST.BIN"), Pattern(3 * 8192));
}

}  // namespace
}  // namespace copytool_test
