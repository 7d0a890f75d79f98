/*
 * Checks starting programs, reading single bytes without waiting and finding the program's own
 * folder, using real processes and pipes. Only the fork failure is simulated, through the
 * host::Sys() table. RunAndWait hands back either a raw wait status, to be taken apart with the W
 * macros, or an error that names the failed call with its errno and DOS codes.
 */
#include "host/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <sys/wait.h>

#include "host/sys.h"

namespace {

using host::process::RunAndWait;

TEST(RunAndWait, GivesTheExitStatus) {
    host::Result<int> r = RunAndWait("/bin/sh", {"-c", "exit 3"});
    ASSERT_TRUE(r.ok()) << r.error.call;
    ASSERT_TRUE(WIFEXITED(r.value));
    EXPECT_EQ(WEXITSTATUS(r.value), 3);
}

TEST(RunAndWait, MissingProgramIsAnExecError) {
    host::Result<int> r = RunAndWait("/nonexistent/cmdshell", {"/C", "dir"});
    ASSERT_FALSE(r.ok());
    EXPECT_STREQ(r.error.call, "execve");
    EXPECT_EQ(r.error.err, ENOENT);
    EXPECT_EQ(r.error.dos, host::kDosFileNotFound);
}

TEST(RunAndWait, ChildGetsDefaultBreaksAndTheArguments) {
    // An ignored signal stays ignored across execve, so the child needs its own reset. Without it
    // the kill does nothing and the shell exits with 4; a wrongly passed argument gives 9.
    host::process::IgnoreBreaks();
    // The child kills itself with SIGINT: it dies only if SIGINT is back to
    // the default there. Arguments arrive one by one, blanks kept.
    host::Result<int> r =
        RunAndWait("/bin/sh", {"-c", "[ \"$1\" = 'a b' ] || exit 9; kill -INT $$; exit 4", "sh", "a b"});
    // Comes before the assertions, because a failing ASSERT leaves the test at once and would keep
    // breaks ignored for later tests.
    host::process::DefaultBreaks();
    ASSERT_TRUE(r.ok()) << r.error.call;
    ASSERT_TRUE(WIFSIGNALED(r.value)) << std::hex << r.value;
    EXPECT_EQ(WTERMSIG(r.value), SIGINT);
}

TEST(RunAndWait, ForkForWantOfProcessesIsTooLittleMemory) {
    host::Sys().fork = []() -> pid_t {
        errno = EAGAIN;
        return -1;
    };
    host::Result<int> r = RunAndWait("/bin/true", {});
    host::ResetSysCalls();
    ASSERT_FALSE(r.ok());
    EXPECT_STREQ(r.error.call, "fork");
    EXPECT_EQ(r.error.err, EAGAIN);
    EXPECT_EQ(r.error.dos, host::kDosNotEnoughMemory);
}

TEST(ReadWaitingByte, TakesOneByteOnlyWhenWaiting) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The write end is still open, so a plain read would block here.
    EXPECT_EQ(host::process::ReadWaitingByte(fds[0]), "");
    host::process::WriteAll(fds[1], "\x1bq");
    EXPECT_EQ(host::process::ReadWaitingByte(fds[0]), "\x1b");
    EXPECT_EQ(host::process::ReadWaitingByte(fds[0]), "q");
    close(fds[1]);
    EXPECT_EQ(host::process::ReadWaitingByte(fds[0]), "");
    close(fds[0]);
}

// The end of the input, and a handle that is not open, both say that no
// byte can come.
TEST(ReadWaitingByte, TellsWhenNoByteCanCome) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    bool ended = false;
    host::process::WriteAll(fds[1], "k");
    EXPECT_EQ(host::process::ReadWaitingByte(fds[0], &ended), "k");
    EXPECT_FALSE(ended);
    close(fds[1]);
    EXPECT_EQ(host::process::ReadWaitingByte(fds[0], &ended), "");
    EXPECT_TRUE(ended) << "at its end";
    close(fds[0]);
    // Cleared so that the closed handle has to set it anew. Nothing is opened after the close, so
    // the number still names no open file.
    ended = false;
    EXPECT_EQ(host::process::ReadWaitingByte(fds[0], &ended), "");
    EXPECT_TRUE(ended) << "closed";
    EXPECT_FALSE(host::process::IsOpen(fds[0]));
    EXPECT_TRUE(host::process::IsOpen(2));
}

TEST(ProgramDir, IsTheTestBinaryFolder) {
    std::string dir = host::process::ProgramDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(access((dir + "/host_term_test").c_str(), X_OK), 0) << dir;
}

}  // namespace
