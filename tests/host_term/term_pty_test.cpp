// The terminal layer on a real pseudo-terminal. Each test runs the layer in
// a forked child whose controlling terminal is the pty's slave; the test
// plays the terminal on the master and the child reports on a pipe.
#include "host/process.h"
#include "host/term.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace host;

constexpr int kPatienceMs = 10000;  // only a guard against hanging; never reached when all is well

void Say(int fd, const std::string& text) { process::WriteAll(fd, text); }

// Reads from fd until `want` has arrived, the writer is gone or patience
// ends; gives all that was read.
std::string ReadUntil(int fd, const std::string& want) {
    std::string got;
    while (got.find(want) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPatienceMs) <= 0) break;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::string Hex(const std::string& key) {
    std::string out;
    char buf[4];
    for (unsigned char c : key) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

class PtyTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(pipe(report_), 0);
        ASSERT_EQ(pipe(go_), 0);
    }

    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        for (int fd : {master_, slave_, report_[0], report_[1], go_[0], go_[1]}) close(fd);
    }

    enum class Controlling { Slave, Nothing };

    // Runs `body` in a child of a session of its own, whose controlling
    // terminal is the slave or nothing.
    void StartChild(const std::function<void()>& body, Controlling tty = Controlling::Slave) {
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            close(master_);
            close(report_[0]);
            close(go_[1]);
            setsid();
            if (tty == Controlling::Slave) ioctl(slave_, TIOCSCTTY, 0);
            body();
            _exit(0);
        }
        close(report_[1]);
        report_[1] = -1;
    }

    // In the child: blocks until the test says go.
    void AwaitGo() const {
        char c;
        while (read(go_[0], &c, 1) < 0) {}
    }
    void Go() const { ASSERT_EQ(write(go_[1], "g", 1), 1); }
    void Type(const std::string& bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string Heard(const std::string& want) const { return ReadUntil(report_[0], want); }
    int WaitChild() {
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = -1;
        return status;
    }
    termios SlaveModes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

    int master_ = -1, slave_ = -1;
    int report_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    pid_t child_ = -1;
};

TEST_F(PtyTest, KeysAroundTheCursorReportStayQueued) {
    StartChild([&] {
        term::Open();
        Say(report_[1], "open\n");
        AwaitGo();
        term::Pos p = term::ReadCursorPos();
        std::string first = term::ReadKey(term::KeyWait::Wait);
        std::string second = term::ReadKey(term::KeyWait::Wait);
        std::string none = term::ReadKey(term::KeyWait::NoWait);
        Say(report_[1],
            std::to_string(p.row) + "," + std::to_string(p.col) + " " + first + second + "[" + none + "]\n");
    });
    ASSERT_NE(Heard("open\n").find("open"), std::string::npos);
    Type("a");
    Go();
    ASSERT_NE(ReadUntil(master_, "\x1b[6n").find("\x1b[6n"), std::string::npos);
    Type("\x1b[7;12Rb");
    EXPECT_EQ(Heard("\n"), "7,12 ab[]\n");
}

TEST_F(PtyTest, UnansweredCursorReadGivesLastPlacedAndLateReplyIsNoKey) {
    StartChild([&] {
        term::Open();
        term::MoveCursor(3, 4);
        term::Pos p = term::ReadCursorPos();
        Say(report_[1], std::to_string(p.row) + "," + std::to_string(p.col) + "\n");
        Say(report_[1], Hex(term::ReadKey(term::KeyWait::Wait)) + "\n");
    });
    ASSERT_NE(ReadUntil(master_, "\x1b[6n").find("\x1b[6n"), std::string::npos);
    std::string reply = Heard("\n");
    EXPECT_EQ(reply, "3,4\n");
    // "CSI 1;5R" is also Ctrl+F3 on some terminals; as the late reply it
    // must not become a key.
    Type("\x1b[1;5Rx");
    EXPECT_EQ(Heard("\n"), "78\n");
}

// A lone Esc is told from the start of a sequence by the pause after it.
TEST_F(PtyTest, KeysArriveAsDosKeys) {
    StartChild([&] {
        term::Open();
        Say(report_[1], "open\n");
        for (int i = 0; i < 3; ++i) Say(report_[1], Hex(term::ReadKey(term::KeyWait::Wait)) + "\n");
    });
    Heard("open\n");
    Type("\x1bOP");
    EXPECT_EQ(Heard("\n"), "003B\n");
    Type("\x1b");
    EXPECT_EQ(Heard("\n"), "1B\n");
    Type("\x7f");
    EXPECT_EQ(Heard("\n"), "08\n");
}

TEST_F(PtyTest, SizeFromTheTerminalOrPcDefault) {
    StartChild([&] {
        term::Open();
        for (int i = 0; i < 2; ++i) {
            term::Size size = term::GetSize();
            Say(report_[1], std::to_string(size.rows) + "x" + std::to_string(size.cols) + "\n");
            AwaitGo();
        }
    });
    EXPECT_EQ(Heard("\n"), "25x80\n");  // a fresh pty reports no size
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
    Go();
    EXPECT_EQ(Heard("\n"), "30x100\n");
    Go();
}

// TERM=dumb is taken for no terminal: nothing is sent, nothing is asked.
TEST_F(PtyTest, DumbTerminalGetsNoSequences) {
    StartChild([&] {
        setenv("TERM", "dumb", 1);
        bool opened = term::Open();
        term::SetColour(14, false, 0);
        term::MoveCursor(9, 17);
        term::Pos p = term::ReadCursorPos();
        term::Flush();
        term::Restore();
        process::WriteAll(slave_, "plain");
        Say(report_[1], std::string(opened || term::HasTerminal() ? "tty" : "none") + " " + std::to_string(p.row) +
                            "," + std::to_string(p.col) + "\n");
    });
    EXPECT_EQ(Heard("\n"), "none 9,17\n");
    EXPECT_EQ(ReadUntil(master_, "plain"), "plain") << "only what the program wrote itself";
}

// Without a controlling terminal every call is a no-op and a cursor read
// gives the last position placed.
TEST_F(PtyTest, WithoutTerminalNothingHappens) {
    StartChild(
        [&] {
            bool opened = term::Open();
            term::MoveCursor(9, 17);
            term::Pos p = term::ReadCursorPos();
            std::string key = term::ReadKey(term::KeyWait::Wait);
            Say(report_[1], std::string(opened || term::HasTerminal() ? "tty" : "none") + " " + std::to_string(p.row) +
                                "," + std::to_string(p.col) + " [" + key + "]\n");
        },
        Controlling::Nothing);
    EXPECT_EQ(Heard("\n"), "none 9,17 []\n");
}

enum class Ending { Terminate, HangUp, TypedBreak, TypedQuit };

class PtyEndingTest : public PtyTest, public testing::WithParamInterface<Ending> {};

TEST_P(PtyEndingTest, ModesComeBackWhenASignalEndsTheProgram) {
    termios before = SlaveModes();
    ASSERT_TRUE(before.c_lflag & ICANON);
    StartChild([&] {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);  // Ctrl+\ would leave a core file
        term::Open();
        term::HideCursor();
        term::SetColour(14, false, 1);
        term::Flush();
        Say(report_[1], "open\n");
        AwaitGo();
    });
    Heard("open\n");
    termios during = SlaveModes();
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    EXPECT_TRUE(during.c_lflag & ISIG);
    int expected_signal = SIGTERM;
    if (GetParam() == Ending::Terminate) {
        kill(child_, SIGTERM);
    } else if (GetParam() == Ending::HangUp) {
        expected_signal = SIGHUP;
        kill(child_, SIGHUP);
    } else if (GetParam() == Ending::TypedQuit) {
        expected_signal = SIGQUIT;
        Type("\x1c");
    } else {
        expected_signal = SIGINT;
        Type("\x03");
    }
    int status = WaitChild();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), expected_signal);
    termios after = SlaveModes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    std::string shown = ReadUntil(master_, "\x1b[0m");
    EXPECT_TRUE(
        shown.ends_with("\x1b"
                        "7"
                        "\x1b[r"
                        "\x1b"
                        "8"
                        "\x1b[?25h"
                        "\x1b[0 q"
                        "\x1b[0m"))
        << shown;
}

INSTANTIATE_TEST_SUITE_P(Signals, PtyEndingTest,
                         testing::Values(Ending::Terminate, Ending::HangUp, Ending::TypedBreak, Ending::TypedQuit),
                         [](const testing::TestParamInfo<Ending>& param) {
                             switch (param.param) {
                             case Ending::Terminate: return "Terminate";
                             case Ending::HangUp: return "HangUp";
                             case Ending::TypedQuit: return "TypedQuit";
                             case Ending::TypedBreak: break;
                             }
                             return "TypedBreak";
                         });

// The driver ignores keyboard breaks: before Open() and after it, that choice
// wins over the restore handler. The key typed after each Ctrl+C shows that
// the break has been dealt with, since the terminal handles bytes in order.
TEST_F(PtyTest, IgnoredBreaksStayIgnored) {
    StartChild([&] {
        signal(SIGINT, SIG_IGN);
        term::Open();
        Say(report_[1], "first\n");
        term::ReadKey(term::KeyWait::Wait);
        process::DefaultBreaks();
        process::IgnoreBreaks();
        Say(report_[1], "second\n");
        term::ReadKey(term::KeyWait::Wait);
        Say(report_[1], "alive\n");
    });
    Heard("first\n");
    Type("\x03z");
    Heard("second\n");
    Type("\x03z");
    EXPECT_EQ(Heard("alive\n"), "alive\n");
}

// Ctrl+Z stops a program in a group of its own (as a shell with job control
// runs it): while it is stopped the terminal has its own modes and colours
// again; after it is continued the program's modes come back and it hears
// that it was stopped.
TEST_F(PtyTest, StopPutsTheTerminalBackAndContinueTakesTheModesAgain) {
    StartChild([&] {
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(slave_, getpid());
            signal(SIGTTOU, SIG_DFL);
            term::Open();
            term::SetColour(12, false, 0);
            term::Flush();
            Say(report_[1], "open\n");
            std::string key = term::ReadKey(term::KeyWait::Wait);
            Say(report_[1], std::string(term::TakeResumed() ? "resumed " : "not told ") + key + "\n");
            _exit(0);
        }
        int status = 0;
        waitpid(job, &status, WUNTRACED);
        Say(report_[1], WIFSTOPPED(status) ? "stopped\n" : "not stopped\n");
        AwaitGo();
        tcsetpgrp(slave_, job);
        kill(job, SIGCONT);
        waitpid(job, &status, 0);
    });
    Heard("open\n");
    EXPECT_FALSE(SlaveModes().c_lflag & ICANON);
    Type("\x1a");
    EXPECT_EQ(Heard("\n"), "stopped\n");
    EXPECT_TRUE(SlaveModes().c_lflag & ICANON) << "the terminal's modes while stopped";
    EXPECT_TRUE(ReadUntil(master_, "\x1b[0m")
                    .ends_with("\x1b[0 q"
                               "\x1b[0m"));
    Go();
    // The key is read without a line end: the program's modes are back.
    Type("k");
    EXPECT_EQ(Heard("\n"), "resumed k\n");
}

TEST_F(PtyTest, SuspendGivesTheChildTheOriginalModes) {
    StartChild([&] {
        term::Open();
        term::Suspend();
        Say(report_[1], "suspended\n");
        AwaitGo();
        term::Resume();
        Say(report_[1], "resumed\n");
        AwaitGo();
    });
    Heard("suspended\n");
    EXPECT_TRUE(SlaveModes().c_lflag & ICANON);
    Go();
    Heard("resumed\n");
    EXPECT_FALSE(SlaveModes().c_lflag & ICANON);
    Go();
}

}  // namespace
