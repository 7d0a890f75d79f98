// Signals that end a run, with real processes: a driver ended while its
// command waits at a locked file takes the command with it; tesslan ended
// in the middle of a copy leaves no cut copy; and a prompt that only a key
// can answer ends when no key can ever come.
#include <dirent.h>
#include <sys/syscall.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "pty_harness.h"
#include "robust_support.h"

namespace robust {
namespace {

// The processes, zombies aside, whose working directory is dir: every
// program a run starts works there.
std::vector<std::string> ProcessesIn(const std::string& dir) {
    char real[PATH_MAX];
    const std::string where = realpath(dir.c_str(), real) != nullptr ? real : dir;
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    while (const struct dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char cwd[PATH_MAX];
        const std::string link = std::string("/proc/") + e->d_name + "/cwd";
        const ssize_t len = readlink(link.c_str(), cwd, sizeof cwd - 1);
        if (len <= 0 || std::string(cwd, static_cast<std::size_t>(len)) != where) continue;
        const std::string stat = ReadWhole(std::string("/proc/") + e->d_name + "/stat");
        found.push_back(stat.substr(0, stat.find(')') + 1));
    }
    if (proc != nullptr) closedir(proc);
    return found;
}

// What a failed case left running goes, so that it does not spin on.
void KillProcessesIn(const std::string& dir) {
    for (const std::string& process : ProcessesIn(dir)) kill(std::atoi(process.c_str()), SIGKILL);
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* listing = opendir(dir.c_str());
    while (const struct dirent* e = listing != nullptr ? readdir(listing) : nullptr) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    if (listing != nullptr) closedir(listing);
    return names;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += item + "\n";
    return text;
}

struct DriverCase {
    const char* name;
    int sig;
    bool terminal;
};

// A NONE backup of a three-block user file into an empty folder bak/.
void WriteNoneBackup(harness::ScratchDir& run) {
    run.Write("data/USERS", Pattern(3 * 8192));
    run.Write("bak/.keep", "");
    std::remove(run.Path("bak/.keep").c_str());
    run.Write("tarnweld.cfg", run.Path("bak") + "/\r\n" + run.Path("data/USERS") + "\r\nUSERS\r\nNONE\r\n");
}

// The driver's first copy waits at a block another program keeps locked;
// the signal ends the driver, its interpreter and the copy tool, removes
// the cut copy, and the last bytes on the terminal give it its colours.
TEST_F(RobustTest, DriverEndedBySignalLeavesNoProcessBehind) {
    const DriverCase cases[] = {
        {"SIGTERM on a terminal", SIGTERM, true},
        {"SIGHUP on a terminal", SIGHUP, true},
        {"SIGTERM without a terminal", SIGTERM, false},
    };
    for (const DriverCase& c : cases) {
        SCOPED_TRACE(c.name);
        harness::ScratchDir run;
        WriteNoneBackup(run);
        HeldRangeLock lock(run.Path("data/USERS"), 8192, 1);
        ASSERT_TRUE(lock.locked());

        int status = 0;
        if (c.terminal) {
            harness::RunOptions options;
            options.argv = {Bin("tarnweld")};
            options.env = {"DOS_DRIVES="};
            options.unset_env = {"COMSPEC"};
            options.cwd = run.path();
            harness::PtySession session(options);
            ASSERT_TRUE(session.WaitForText(kLockPrompt, 10000)) << session.GetScreen().Dump();
            ASSERT_EQ(kill(session.Pid(), c.sig), 0);
            ASSERT_TRUE(session.WaitForExit(10000));
            EXPECT_EQ(session.TermSignal(), c.sig);
            EXPECT_EQ(Joined(ProcessesIn(run.path())), "");
            EXPECT_TRUE(session.RawOutput().ends_with("\x1b[0m")) << "the terminal's own colours last";
        } else {
            SpawnOptions options{{Bin("tarnweld")}, run.path(), run.Path("driver.out")};
            options.own_session = true;
            options.env = {"COMSPEC=" + test_helpers::Libexec("cmdshell")};
            const pid_t pid = Spawn(options);
            const auto waiting = [&] {
                return ReadWhole(run.Path("driver.out")).find(kLockPrompt) != std::string::npos;
            };
            ASSERT_TRUE(WaitUntil(waiting, 10000)) << ReadWhole(run.Path("driver.out"));
            ASSERT_EQ(kill(pid, c.sig), 0);
            ASSERT_TRUE(WaitBounded(pid, 10000, status));
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
            EXPECT_EQ(Joined(ProcessesIn(run.path())), "");
        }
        EXPECT_EQ(Joined(FilesIn(run.Path("bak"))), "") << "no cut copy stays";
    }
}

// A closed terminal window hangs up the terminal: the kernel tells the
// session leader, here a shell that forwards nothing and ends, and as it
// ends the foreground group (the command's). The command ends by the
// hangup, and the driver must end with it instead of going on to report a
// whole backup. An inner shell notes how the driver ended.
TEST_F(RobustTest, DriverEndsWhenItsTerminalHangsUp) {
    harness::ScratchDir run;
    WriteNoneBackup(run);
    HeldRangeLock lock(run.Path("data/USERS"), 8192, 1);
    ASSERT_TRUE(lock.locked());

    harness::RunOptions options;
    options.argv = {"/bin/sh", "-c", "sh -c '\"$0\"; echo $? >rc' \"$0\"; :", Bin("tarnweld")};
    options.env = {"DOS_DRIVES="};
    options.unset_env = {"COMSPEC"};
    options.cwd = run.path();
    options.stdout_path = run.Path("driver.out");
    harness::PtySession session(options);
    const auto waiting = [&] { return ReadWhole(run.Path("driver.out")).find(kLockPrompt) != std::string::npos; };
    ASSERT_TRUE(WaitUntil(waiting, 10000)) << ReadWhole(run.Path("driver.out"));
    session.HangUp();
    const auto gone = [&] { return FileExists(run.Path("rc")) && ProcessesIn(run.path()).empty(); };
    const bool ended = WaitUntil(gone, 20000);
    const std::string left = Joined(ProcessesIn(run.path()));
    if (!ended) KillProcessesIn(run.path());
    ASSERT_TRUE(ended) << ReadWhole(run.Path("driver.out")) << left;
    EXPECT_EQ(ReadWhole(run.Path("rc")), "129\n") << "ended by SIGHUP";
    EXPECT_EQ(ReadWhole(run.Path("driver.out")).find("successfully backed up"), std::string::npos)
        << ReadWhole(run.Path("driver.out"));
    EXPECT_EQ(Joined(FilesIn(run.Path("bak"))), "") << "no cut copy stays";
}

// SIGINT while the second of two files waits at a locked block, its
// destination cut and partly written: the first copy stays whole and
// stamped, the second destination is gone, and the lines printed so far
// are in the output.
TEST_F(RobustTest, InterruptInTheSecondFileLeavesTheFirstWholeAndNoSecond) {
    dir.Write("in/A.BIN", Pattern(20000));
    dir.Write("in/B.BIN", Pattern(3 * 8192, 5));
    dir.Write("out/.keep", "");
    std::remove(dir.Path("out/.keep").c_str());
    const std::vector<std::string> order = FilesIn(dir.Path("in"));  // as the search meets them
    ASSERT_EQ(order.size(), 2u);
    for (const std::string& name : order) SetOddTime(dir.Path("in/" + name));
    HeldRangeLock lock(dir.Path("in/" + order[1]), 8192, 1);
    ASSERT_TRUE(lock.locked());

    SpawnOptions options{{Bin("tesslan"), "in/*.BIN", "out"}, dir.path(), dir.Path("tesslan.out")};
    options.own_session = true;
    const pid_t pid = Spawn(options);
    ASSERT_TRUE(
        WaitUntil([&] { return ReadWhole(dir.Path("tesslan.out")).find(kLockPrompt) != std::string::npos; }, 10000));
    EXPECT_EQ(ReadWhole(dir.Path("out/" + order[1])).size(), 8192u);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_TRUE(WaitBounded(pid, 10000, status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;

    EXPECT_TRUE(ReadWhole(dir.Path("out/" + order[0])) == ReadWhole(dir.Path("in/" + order[0])));
    EXPECT_TRUE(SameTime(ModTime(dir.Path("out/" + order[0])), ModTime(dir.Path("in/" + order[0]))));
    EXPECT_FALSE(FileExists(dir.Path("out/" + order[1])));
    const std::string out = ReadWhole(dir.Path("tesslan.out"));
    for (const std::string& name : order) EXPECT_NE(out.find("Copying IN/" + name + " to "), std::string::npos) << out;
}

// SIGTERM while tesslan's output waits on a pipe nobody reads (a full
// pipe blocks the write): the signal still ends it at once, and the cut
// copy goes; the output that does not fit is given up.
TEST_F(RobustTest, TerminateWhileOutputIsBlockedEndsTheCopy) {
    dir.Write("out/.keep", "");
    std::remove(dir.Path("out/.keep").c_str());
    // Data, not holes: a copy skips holes at once, and would end before
    // its output ever filled the pipe.
    dir.Write("BIG.BIN", Pattern(32 << 20));
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 4096) << "a pipe that fills soon";

    SpawnOptions options{{Bin("tesslan"), "BIG.BIN", "out"}, dir.path(), ""};
    options.own_session = true;
    options.out_fd = pipe_fds[1];
    const pid_t pid = Spawn(options);
    close(pipe_fds[1]);
    // Blocked in a write to standard output, as the kernel tells.
    const std::string in_write = std::to_string(SYS_write) + " 0x1 ";
    const auto full = [&] { return ReadWhole("/proc/" + std::to_string(pid) + "/syscall").starts_with(in_write); };
    const bool blocked = WaitUntil(full, 10000);
    ASSERT_EQ(kill(pid, blocked ? SIGTERM : SIGKILL), 0);
    int status = 0;
    ASSERT_TRUE(WaitBounded(pid, 10000, status)) << "still in its write";
    close(pipe_fds[0]);
    ASSERT_TRUE(blocked) << "never blocked in its write";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(Joined(FilesIn(dir.Path("out"))), "") << "no cut copy stays";
}

// A floppy prompt with nobody at the keyboard (standard input on the null
// device, at its end, or closed) ends as Esc would: one prompt, no line
// end, and nothing copied.
TEST_F(RobustTest, FloppyPromptEndsWhenNoKeyCanCome) {
    dir.Write("empty", "");
    const std::string prompt = "Drive A not ready.  (Esc) aborts, any other key to (R)etry?";
    for (const std::string& input : {std::string("/dev/null"), dir.Path("empty"), std::string()}) {
        SCOPED_TRACE(input);
        SpawnOptions options{{Bin("tesslan"), "A:*.*", "out"}, dir.path(), dir.Path("tesslan.out")};
        options.in_path = input;
        options.own_session = true;
        int status = 0;
        ASSERT_TRUE(WaitBounded(Spawn(options), 20000, status)) << "still waiting for a key";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string out = ReadWhole(dir.Path("tesslan.out"));
        EXPECT_TRUE(out.ends_with(prompt)) << out;
        EXPECT_EQ(CountOf(out, prompt), 1u) << out;
        EXPECT_FALSE(dir.Exists("out"));
    }
}

// The same prompt on a terminal that hangs up under a run that ignores
// SIGHUP (nohup): no key can come from it any more, so it ends too.
TEST_F(RobustTest, FloppyPromptEndsWhenTheTerminalHangsUp) {
    harness::RunOptions options;
    options.argv = {"/bin/sh", "-c", "trap '' HUP; \"$0\" 'A:*.*' out; echo $? >rc", Bin("tesslan")};
    options.env = {"DOS_DRIVES="};
    options.cwd = dir.path();
    harness::PtySession session(options);
    ASSERT_TRUE(session.WaitForText("Drive A not ready.", 10000)) << session.GetScreen().Dump();
    session.HangUp();
    const bool ended = WaitUntil([&] { return FileExists(dir.Path("rc")); }, 20000);
    if (!ended) KillProcessesIn(dir.path());
    ASSERT_TRUE(ended) << "still waiting for a key";
    ASSERT_TRUE(session.WaitForExit(10000));
    EXPECT_EQ(ReadWhole(dir.Path("rc")), "0\n");
    EXPECT_FALSE(dir.Exists("out"));
}

}  // namespace
}  // namespace robust
