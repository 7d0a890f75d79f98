// Locks that other programs hold: a byte range locked for about seven
// seconds, and tesslan ended by SIGKILL or by Ctrl+C while it waits at one.
#include <pty.h>
#include <termios.h>

#include <cstdio>
#include <string>

#include "host/dosfs.h"
#include "pty_harness.h"
#include "robust_support.h"

namespace robust {
namespace {

using host::dosfs::Access;
using host::dosfs::Share;
using Clock = std::chrono::steady_clock;

// The frames after each block written, in turn from the first block.
std::string Frames(int first_block, int last_block) {
    static const char* const frames[] = {" ...", ". ..", ".. .", "... "};
    std::string text;
    for (int block = first_block; block <= last_block; ++block) text += frames[(block - 1) % 4];
    return text;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class LocksTest : public RobustTest {
protected:
    harness::RunOptions Options(const std::vector<std::string>& args) {
        harness::RunOptions options;
        options.argv = {Bin("tesslan")};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = {"DOS_DRIVES="};
        options.cwd = dir.path();
        return options;
    }

    // True when nobody else holds the file: an exclusive open gets it.
    bool FreeOfOthers(const std::string& path) {
        const auto opened = host::dosfs::Open(path, Access::ReadWrite, Share::DenyAll);
        if (opened.ok()) (void)host::dosfs::Close(opened.value);
        return opened.ok();
    }
};

// A range inside block 4 stays locked about seven seconds after the first
// prompt: the first attempt and the retry five seconds later fail, the one
// after succeeds. Two prompts, then the copy goes on from block 4, and every
// byte arrives once.
TEST_F(LocksTest, RangeLockedSevenSecondsGivesTwoPromptsAndAWholeCopy) {
    const std::size_t size = 12 * 8192 + 77;  // 13 blocks, the last one short
    const std::string source = Pattern(size);
    dir.Write("SRC.BIN", source);
    SetOddTime(dir.Path("SRC.BIN"));
    HeldRangeLock lock(dir.Path("SRC.BIN"), 3 * 8192 + 100, 50);
    ASSERT_TRUE(lock.locked());

    const std::string out_path = dir.Path("tesslan.out");
    const auto started = Clock::now();
    const pid_t pid = Spawn({{Bin("tesslan"), "SRC.BIN", "DST.BIN"}, dir.path(), out_path});
    ASSERT_TRUE(WaitUntil([&] { return ReadWhole(out_path).find(kLockPrompt) != std::string::npos; }, 10000));
    const auto first_prompt = Clock::now();
    // The other program's hold: released seven seconds after the first prompt.
    std::this_thread::sleep_until(first_prompt + std::chrono::seconds(7));
    const std::size_t prompts_while_locked = CountOf(ReadWhole(out_path), kLockPrompt);
    lock.Release();
    const auto released = Clock::now();
    int status = 0;
    ASSERT_TRUE(WaitBounded(pid, 15000, status)) << "tesslan did not finish after the release";
    const auto ended = Clock::now();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string out = ReadWhole(out_path);
    EXPECT_EQ(prompts_while_locked, 2u) << out;
    EXPECT_EQ(CountOf(out, kLockPrompt), 2u) << out;
    const std::size_t at = out.find("Copying ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at), "Copying SRC.BIN to DST.BIN...." + Frames(1, 3) + "\r\n" + kLockPrompt + "\r\n" +
                                  kLockPrompt + Frames(4, 13) + "     \r\n");
    EXPECT_TRUE(dir.Read("DST.BIN") == source) << "the copy differs from the source";
    EXPECT_TRUE(SameTime(ModTime(dir.Path("DST.BIN")), ModTime(dir.Path("SRC.BIN"))));
    std::printf(
        "[ robust ] lock held %.2f s from the first prompt; %zu prompts; start to first prompt %.2f s, "
        "release to exit %.2f s, %zu bytes copied\n",
        Seconds(released - first_prompt), CountOf(out, kLockPrompt), Seconds(first_prompt - started),
        Seconds(ended - released), source.size());
}

// Eight stations copy one source to eight destinations and all meet the
// same locked range: each waits at its prompt, and after the release each
// retry reads the locked block again, so every copy has every byte once.
TEST_F(LocksTest, EightStationsWaitAtOneLockedRangeAndAllFinishWhole) {
    const std::string source = Pattern(10 * 8192 + 1);
    dir.Write("SRC.BIN", source);
    SetOddTime(dir.Path("SRC.BIN"));
    HeldRangeLock lock(dir.Path("SRC.BIN"), 2 * 8192 + 4000, 10);
    ASSERT_TRUE(lock.locked());
    std::vector<pid_t> pids;
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        pids.push_back(Spawn({{Bin("tesslan"), "SRC.BIN", "COPY" + n + ".BIN"}, dir.path(), dir.Path(n + ".out")}));
    }
    const auto all_waiting = [&] {
        for (int i = 0; i < 8; ++i)
            if (ReadWhole(dir.Path(std::to_string(i) + ".out")).find(kLockPrompt) == std::string::npos) return false;
        return true;
    };
    EXPECT_TRUE(WaitUntil(all_waiting, 10000));
    // While they wait, each holds its copy: nobody else gets it.
    EXPECT_FALSE(FreeOfOthers(dir.Path("COPY0.BIN")));
    lock.Release();
    const auto released = Clock::now();
    std::size_t prompts = 0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        int status = 0;
        EXPECT_TRUE(WaitBounded(pids[static_cast<std::size_t>(i)], 15000, status)) << "still waiting";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string out = ReadWhole(dir.Path(n + ".out"));
        EXPECT_GE(CountOf(out, kLockPrompt), 1u) << out;
        EXPECT_TRUE(out.ends_with(Frames(3, 11) + "     \r\n")) << out;
        prompts += CountOf(out, kLockPrompt);
        EXPECT_TRUE(dir.Read("COPY" + n + ".BIN") == source);
        EXPECT_TRUE(SameTime(ModTime(dir.Path("COPY" + n + ".BIN")), ModTime(dir.Path("SRC.BIN"))));
    }
    std::printf(
        "[ robust ] 8 stations at one locked range: %zu prompts in all, release to last exit %.2f s, "
        "8 x %zu bytes copied\n",
        prompts, Seconds(Clock::now() - released), source.size());
}

// SIGKILL while tesslan waits at a locked block, with the source open and
// the destination held exclusively: the kernel drops its claims with the
// process, and the next run creates the destination anew.
TEST_F(LocksTest, KilledMidCopyLeavesNoClaimsAndTheNextRunCopies) {
    const std::string source = Pattern(6 * 8192 + 3);
    dir.Write("SRC.BIN", source);
    HeldRangeLock lock(dir.Path("SRC.BIN"), 2 * 8192, 1);
    ASSERT_TRUE(lock.locked());
    harness::PtySession session(Options({"SRC.BIN", "DST.BIN"}));
    ASSERT_TRUE(session.WaitForText(kLockPrompt)) << session.GetScreen().Dump();
    EXPECT_FALSE(FreeOfOthers(dir.Path("DST.BIN"))) << "the destination is held while the copy waits";
    EXPECT_FALSE(FreeOfOthers(dir.Path("SRC.BIN"))) << "the source is open while the copy waits";
    EXPECT_EQ(dir.Read("DST.BIN"), source.substr(0, 2 * 8192));

    ASSERT_EQ(kill(session.Pid(), SIGKILL), 0);
    ASSERT_TRUE(session.WaitForExit(5000));
    EXPECT_EQ(session.TermSignal(), SIGKILL);
    EXPECT_TRUE(FreeOfOthers(dir.Path("DST.BIN")));
    lock.Release();
    EXPECT_TRUE(FreeOfOthers(dir.Path("SRC.BIN")));

    const harness::ToolResult next =
        harness::RunTool({Bin("tesslan"), "SRC.BIN", "DST.BIN"}, "", {"DOS_DRIVES="}, dir.path());
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_NE(next.out.find("Copying SRC.BIN to DST.BIN...." + Frames(1, 7) + "     \r\n"), std::string::npos)
        << next.out;
    EXPECT_EQ(next.out.find("Error"), std::string::npos) << next.out;
    EXPECT_EQ(next.out.find("Cannot Create"), std::string::npos) << next.out;
    EXPECT_TRUE(dir.Read("DST.BIN") == source);
}

bool SameModes(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME] && a.c_cc[VINTR] == b.c_cc[VINTR];
}

// True once the process has ended (a zombie, or gone).
bool Ended(pid_t pid) {
    const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// Ctrl+C typed while tesslan waits at a lock prompt, with its terminal in
// key-reading mode: SIGINT ends it at once, and the terminal's modes are
// those of a fresh terminal again. The modes are read through a slave
// descriptor of the test's own.
TEST_F(LocksTest, CtrlCAtAPromptEndsAtOnceAndPutsTheTerminalBack) {
    struct termios fresh {};
    {
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &fresh), 0);
        close(slave);
        close(master);
    }
    dir.Write("SRC.BIN", Pattern(4 * 8192));
    HeldRangeLock lock(dir.Path("SRC.BIN"), 8192, 1);
    ASSERT_TRUE(lock.locked());
    harness::PtySession session(Options({"SRC.BIN", "DST.BIN"}));
    ASSERT_TRUE(session.WaitForText(kLockPrompt)) << session.GetScreen().Dump();

    char name[64] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(session.Pid()) + "/fd/0").c_str(), name, sizeof name - 1), 0);
    const int slave = open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0) << name;
    struct termios waiting {};
    ASSERT_EQ(tcgetattr(slave, &waiting), 0);
    EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO), 0u) << "keys are read without line editing or echo";
    EXPECT_NE(waiting.c_lflag & ISIG, 0u) << "Ctrl+C still interrupts";

    const std::size_t sent_before = session.RawOutput().size();
    const auto typed = Clock::now();
    session.SendKeys("\x03");
    const bool ended = WaitUntil([&] { return Ended(session.Pid()); }, 3000);
    const auto gone = Clock::now();
    struct termios after {};
    const int got = tcgetattr(slave, &after);
    close(slave);
    ASSERT_TRUE(ended) << "still running after Ctrl+C";
    ASSERT_TRUE(session.WaitForExit(5000));
    EXPECT_EQ(session.TermSignal(), SIGINT);
    ASSERT_EQ(got, 0);
    EXPECT_TRUE(SameModes(after, fresh)) << std::hex << "lflag " << after.c_lflag << " (fresh " << fresh.c_lflag
                                         << "), iflag " << after.c_iflag << " (fresh " << fresh.c_iflag << ")";
    // The scroll region, cursor and cursor shape are put back on the way out.
    const std::string last_words = session.RawOutput().substr(sent_before);
    EXPECT_NE(last_words.find("\x1b[r"), std::string::npos);
    EXPECT_NE(last_words.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(last_words.find("\x1b[0 q"), std::string::npos);
    // Ended in the middle of the file: the partial copy it made is gone.
    EXPECT_FALSE(dir.Exists("DST.BIN"));
    std::printf("[ robust ] Ctrl+C to end of process %.3f s; lflag waiting %#x, after %#x, fresh %#x\n",
                Seconds(gone - typed), static_cast<unsigned>(waiting.c_lflag), static_cast<unsigned>(after.c_lflag),
                static_cast<unsigned>(fresh.c_lflag));
}

}  // namespace
}  // namespace robust
