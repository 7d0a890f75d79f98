/*
 * Checks the exact bytes the terminal layer produces. A table of colour pairs is compared with the
 * escape sequences built for them, and a forked child sends text through replaced system calls
 * while the parent reads the pipe until it closes.
 */
#include "host/term.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "host/process.h"
#include "host/sys.h"

namespace {

struct SgrCase {
    const char* name;
    int fg;
    bool blink;
    int bg;
    std::string sgr;
};

class ColourSgrTable : public testing::TestWithParam<SgrCase> {};

TEST_P(ColourSgrTable, MapsPcColours) {
    const SgrCase& c = GetParam();
    EXPECT_EQ(host::term::ColourSgr(c.fg, c.blink, c.bg), c.sgr);
}

// PC colours keep blue in bit 0 and red in bit 2, SGR the reverse, so blue 1 gives 34 and red 4 as
// background gives 41. Foregrounds from 8 up count from 90: 12 is 8 + 4, hence 91.
INSTANTIATE_TEST_SUITE_P(Colours, ColourSgrTable,
                         testing::Values(SgrCase{"LightGreyOnBlack", 7, false, 0, "\x1b[0;37;40m"},
                                         SgrCase{"BlueOnBrown", 1, false, 6, "\x1b[0;34;43m"},
                                         SgrCase{"CyanOnRed", 3, false, 4, "\x1b[0;36;41m"},
                                         SgrCase{"DarkGrey", 8, false, 0, "\x1b[0;90;40m"},
                                         SgrCase{"LightRed", 12, false, 0, "\x1b[0;91;40m"},
                                         SgrCase{"Yellow", 14, false, 0, "\x1b[0;93;40m"},
                                         SgrCase{"BlinkingWhiteOnBlue", 15, true, 1, "\x1b[0;97;44;5m"},
                                         SgrCase{"BlackOnLightGrey", 0, false, 7, "\x1b[0;30;47m"}),
                         [](const testing::TestParamInfo<SgrCase>& param) { return param.param.name; });

// The terminal layer opened on a pipe through the system call table, in a
// child so that the test process keeps no terminal state.
int g_pipe_out = -1;
int g_writes = 0;

// Takes at most two bytes a call and is interrupted every third call.
ssize_t ShortWrite(int fd, const void* buf, size_t len) {
    if (++g_writes % 3 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, buf, len < 2 ? len : 2);
}

TEST(Flush, WritesEverythingDespiteShortAndInterruptedWrites) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        g_pipe_out = fds[1];
        host::Sys().open = [](const char*, int, mode_t) { return g_pipe_out; };
        // A pipe is no terminal, so the real call would fail with ENOTTY.
        host::Sys().tcgetattr = [](int, termios*) { return 0; };
        host::Sys().tcsetattr = [](int, int, const termios*) { return 0; };
        host::Sys().write = ShortWrite;
        host::term::Open();
        host::term::MoveCursor(12, 40);
        host::term::Send("COPYING");
        host::term::Flush();
        // _exit skips the exit handlers and stdio buffers inherited from the test process.
        _exit(0);
    }
    // While the parent keeps its write end open, the read loop below never sees end of file.
    close(fds[1]);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(got, "\x1b[12;40HCOPYING");
}

}  // namespace
