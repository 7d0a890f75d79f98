// What a signal that ends the program leaves behind: the output held back
// is written, the unfinished file is gone, and nothing else is touched.
// Each case runs in a forked child that the signal ends.
#include "host/ending.h"
#include "host/sys.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadAll(int fd) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

struct Ended {
    std::string out;  // what it wrote to standard output
    int status = 0;
};

// Runs body in a forked child whose standard output is a pipe.
Ended RunChild(void (*body)()) {
    Ended ended;
    int out[2];
    if (pipe(out) != 0) return ended;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        body();
        _exit(0);
    }
    close(out[1]);
    ended.out = ReadAll(out[0]);
    close(out[0]);
    waitpid(pid, &ended.status, 0);
    return ended;
}

TEST(Ending, HeldOutputIsWrittenWhenASignalEndsTheProgram) {
    const Ended ended = RunChild([] {
        host::ending::Install();
        host::ending::HoldOutput("written\r\n");
        host::ending::WriteHeldOutput();
        host::ending::HoldOutput("Copying A.TXT to B.TXT....");
        host::ending::HoldOutput(" ...");
        raise(SIGTERM);
    });
    EXPECT_EQ(ended.out, "written\r\nCopying A.TXT to B.TXT.... ...");
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGTERM) << ended.status;
}

// A second ending signal that comes while the first one's handler writes
// the held output waits for it: the output goes out once.
TEST(Ending, ASignalDuringTheEndingWaits) {
    const Ended ended = RunChild([] {
        host::ending::Install();
        host::ending::HoldOutput("held");
        host::Sys().write = [](int fd, const void* bytes, std::size_t len) -> ssize_t {
            const ssize_t n = write(fd, bytes, len);
            raise(SIGTERM);
            return n;
        };
        raise(SIGINT);
    });
    EXPECT_EQ(ended.out, "held");
    const int sig = WIFSIGNALED(ended.status) ? WTERMSIG(ended.status) : 0;
    EXPECT_TRUE(sig == SIGINT || sig == SIGTERM) << ended.status;
}

enum class Then { Nothing, Kept, Replaced };

struct UnfinishedCase {
    const char* name;
    Then then;
    bool removed;
};

// Only the very file noted goes: one kept, or another put in its place
// since, stays.
TEST(Ending, OnlyTheUnfinishedFileIsRemoved) {
    const UnfinishedCase cases[] = {
        {"noted", Then::Nothing, true},
        {"kept", Then::Kept, false},
        {"replaced", Then::Replaced, false},
    };
    for (const UnfinishedCase& c : cases) {
        char dir[] = "/tmp/ending_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/COPY.BIN", other = std::string(dir) + "/OTHER.BIN";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            host::ending::Install();
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            host::ending::RemoveIfEnded(fd);
            if (c.then == Then::Kept) host::ending::KeepIfEnded();
            if (c.then == Then::Replaced) {
                close(open(other.c_str(), O_WRONLY | O_CREAT, 0644));
                rename(other.c_str(), path.c_str());
            }
            raise(SIGINT);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << c.name;
        EXPECT_EQ(test_helpers::FileExists(path), !c.removed) << c.name;
        unlink(path.c_str());
        rmdir(dir);
    }
}

}  // namespace
