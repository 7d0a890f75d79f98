// Locked sources: the wait prompt and the answers to it, with the keys
// coming from standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console.h"
#include "copytool_fixture.h"
#include "host/sys.h"
#include "lock_helpers.h"
#include "steps.h"

namespace copytool_test {
namespace {

using host::dosfs::Access;
using host::dosfs::Share;

// A source held exclusively elsewhere is waited for, never reported as a
// source error; skip leaves an older destination as it was.
TEST_F(CopyToolTest, SourceHeldElsewherePromptsAndAnswersAct) {
    const struct {
        std::string keys, after_prompt;
    } cases[] = {
        {"s", "S\r\n"},
        {"a", "A\r\n"},
        {"\x07", ""},  // Ctrl+G aborts without an echo
        {"x\x1b"
         "a",
         "X\r\n" + kLockPrompt + "\x1b\r\n" + kLockPrompt + "A\r\n"},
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
        const std::string a_first = kBanner + locked_a + "X\r\n" + kLockPrompt + answer + (c.b_copied ? b : "");
        const std::string b_first = kBanner + b + locked_a + answer;
        EXPECT_TRUE(run.out == a_first || run.out == b_first) << run.out;
        EXPECT_FALSE(dir.Exists("out/A.BIN"));
        EXPECT_EQ(dir.Exists("out/B.BIN"), c.b_copied || run.out == b_first);
        std::remove(dir.Path("out/B.BIN").c_str());
    }
}

// The clock and the waits of the test's own: every wait for a key moves
// the clock on by as long as it asked to wait, as the real one does until
// the handle shows something (a closed one, POLLNVAL, at once). A loop
// that looks without waiting is moved past the period after a few hundred
// looks.
std::int64_t fake_ns = 0;
int looks = 0;
bool input_closed = false;

int FakeClock(clockid_t, struct timespec* now) {
    now->tv_sec = static_cast<time_t>(fake_ns / 1'000'000'000);
    now->tv_nsec = static_cast<long>(fake_ns % 1'000'000'000);
    return 0;
}

int FakePoll(struct pollfd* fds, nfds_t count, int timeout_ms) {
    ++looks;
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = input_closed && fds[i].fd >= 0 ? POLLNVAL : 0;
        ready += fds[i].revents != 0;
    }
    if (ready == 0 && timeout_ms > 0)
        fake_ns += std::int64_t{timeout_ms} * 1'000'000;
    else if (looks % 300 == 0)
        fake_ns += 6'000'000'000;
    return ready;
}

// Nobody answers a lock prompt: the five seconds pass with the keyboard
// looked at a few times a second, not in a loop that never sleeps. A closed
// standard input comes last: it leaves the console sure that no key comes.
TEST(LockWaitPolling, NobodyAnsweringWakesOnlyAFewTimesASecond) {
    const struct {
        const char* name;
        bool closed;
    } cases[] = {{"nobody typing", false}, {"standard input closed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_ns = 1'000'000'000;
        looks = 0;
        input_closed = c.closed;
        host::Sys().poll = FakePoll;
        host::Sys().clock_gettime = FakeClock;
        tesslan::State s;
        ::testing::internal::CaptureStdout();
        const tesslan::LockAnswer answer = tesslan::LockedFileWait(s, tesslan::WaitFrom::SourceOpen);
        tesslan::FlushOutput();
        const std::string out = ::testing::internal::GetCapturedStdout();
        host::ResetSysCalls();
        EXPECT_EQ(answer, tesslan::LockAnswer::Retry);
        EXPECT_EQ(out, "\r\n" + kLockPrompt);
        // Each round looks for a key and then waits: five rounds a second.
        EXPECT_LE(looks, 2 * 5 * 6) << "looks at the keyboard in five seconds";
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
