/*
 * Checks the test harness itself by running small shell scripts and comparing what it reports with
 * results worked out by hand. The terminal tests build a RunOptions with Shell, give it to a
 * PtySession and, once WaitForExit or WaitForText has returned, compare the parsed screen, the raw
 * bytes or the exit status. The rest drive RunTool, which runs a program without a terminal,
 * Station, which holds one until released, and ScratchDir, whose files also carry exact bytes out
 * of the scripts.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include "pty_harness.h"
#include "station.h"

namespace {

using harness::PtySession;
using harness::RunOptions;
using harness::Screen;

// The script is a single argument, so only the shell interprets it. A doubled backslash in the C++
// text leaves \033 for printf, which turns it into the escape byte.
RunOptions Shell(const std::string& script, int rows = 25, int cols = 80) {
    RunOptions o;
    o.argv = {"/bin/sh", "-c", script};
    o.rows = rows;
    o.cols = cols;
    return o;
}

// Runs a script to its end and returns the final screen.
Screen RunToEnd(const RunOptions& o) {
    PtySession s(o);
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(s.WaitForExit());
    return s.GetScreen();
}

TEST(Screen, DumpShowsTextColoursAndCursor) {
    Screen s(2, 6);
    s.Put(1, 2, "ab", 14, 1);
    s.Put(2, 5, "\xc3\xa9xyz", 12);  // stops at the row's end
    s.cursor_row = 2;
    s.cursor_col = 3;
    // A row prints as text, then foreground, then background, one hexadecimal digit per cell (14
    // is e, 12 is c). Untouched cells show a dot and 0.
    EXPECT_EQ(s.Dump(),
              "01| ab   |\n"
              "  |.ee...|\n"
              "  |011000|\n"
              "02|    \xc3\xa9x|\n"
              "  |....cc|\n"
              "  |000000|\n"
              "cursor 2,3\n");
    EXPECT_EQ(s.At(2, 5).ch, "\xc3\xa9");
    EXPECT_EQ(s.RowText(1), " ab   ");
}

TEST(PtySession, ColoursAndPositionsLandInTheRightCells) {
    const Screen s =
        RunToEnd(Shell("printf '\\033[2J\\033[3;5H"
                       "\\033[0;95;40mA\\033[0;36;40mB\\033[0;97;40mC\\033[0;91;40mD\\033[0;93;40mE"
                       "\\033[0;30;47mF\\033[1;31;40mG\\033[0;37;44mH\\033[0m\xc3\xa9"
                       "\\033[10;70Hend'"));
    struct Expect {
        int col;
        const char* ch;
        int fg;
        int bg;
    };
    // Colours here count blue as 1 and red as 4, the reverse of the SGR digits, and bright ones
    // add 8. So 91 (bright red) becomes 4 + 8 = 12, 36 (cyan) becomes 3, and background 44 (blue)
    // becomes 1.
    const Expect cases[] = {
        {5, "A", 13, 0}, {6, "B", 3, 0},         {7, "C", 15, 0}, {8, "D", 12, 0},
        {9, "E", 14, 0}, {10, "F", 0, 7},        {11, "G", 4, 0},  // bold keeps the colour
        {12, "H", 7, 1}, {13, "\xc3\xa9", 7, 0},                   // default colours after SGR 0
    };
    for (const auto& e : cases) {
        SCOPED_TRACE("column " + std::to_string(e.col));
        const auto& c = s.At(3, e.col);
        EXPECT_EQ(c.ch, e.ch);
        EXPECT_EQ(c.fg, e.fg);
        EXPECT_EQ(c.bg, e.bg);
    }
    // The length counts bytes, not columns: 4 blanks, 8 letters, 2 bytes for the accented letter
    // and 3 blanks make 17.
    EXPECT_EQ(s.RowText(3).substr(0, 17), "    ABCDEFGH\xc3\xa9   ");
    EXPECT_EQ(s.RowText(10).substr(69, 3), "end");
    EXPECT_EQ(s.cursor_row, 10);
    EXPECT_EQ(s.cursor_col, 73);
}

TEST(PtySession, AnswersCursorPositionRequestAndDeliversKeys) {
    harness::ScratchDir dir;
    // The reply arrives as typed input; the Enter we send ends the line.
    PtySession s(
        Shell("printf '\\033[5;7H\\033[6nready'; IFS= read -r reply; "
              "printf '%s' \"$reply\" > '" +
              dir.Path("reply") +
              "'; "
              "IFS= read -r typed; printf '\\033[1;1H<%s>' \"$typed\""));
    // The script prints this after its cursor request, so the request has been read from the
    // output before Enter is sent. An earlier Enter could end the first line without the reply in
    // it.
    ASSERT_TRUE(s.WaitForText("ready"));
    s.SendKeys("\r");
    s.SendKeys("abc\r");
    ASSERT_TRUE(s.WaitForText("<abc>")) << s.GetScreen().Dump();
    ASSERT_TRUE(s.WaitForExit());
    EXPECT_EQ(dir.Read("reply"), "\033[5;7R");
    EXPECT_EQ(s.ExitCode(), 0);
}

TEST(PtySession, ScrollRegionScrollsOnlyItsRows) {
    const Screen s =
        RunToEnd(Shell("printf 'L1\\r\\nL2\\r\\nL3\\r\\nL4\\r\\nL5\\r\\nL6'; "
                       "printf '\\033[2;4r\\033[4;1H\\n\\nX'",
                       6, 10));
    // With rows 2 to 4 as the region and the cursor on row 4, two line feeds scroll twice: L2 and
    // L3 drop out, L4 moves up to row 2, and X lands on the blanked row 4. Rows 1, 5 and 6 lie
    // outside and keep their text.
    Screen want(6, 10);
    want.Put(1, 1, "L1", 7);
    want.Put(2, 1, "L4", 7);
    want.Put(4, 1, "X", 7);
    want.Put(5, 1, "L5", 7);
    want.Put(6, 1, "L6", 7);
    want.cursor_row = 4;
    want.cursor_col = 2;
    EXPECT_EQ(s.Dump(), want.Dump());
}

TEST(PtySession, RedirectedStdoutGoesToTheFileWhileTheTerminalStaysInUse) {
    harness::ScratchDir dir;
    RunOptions o = Shell("printf '\\033[31mto-file'; printf 'via-tty' > /dev/tty; printf 'via-stderr' >&2");
    o.stdout_path = dir.Path("out.txt");
    PtySession s(o);
    ASSERT_TRUE(s.WaitForExit());
    const Screen screen = s.GetScreen();
    EXPECT_EQ(screen.RowText(1).substr(0, 17), "via-ttyvia-stderr");
    EXPECT_FALSE(screen.Contains("to-file"));
    EXPECT_EQ(dir.Read("out.txt"), "\033[31mto-file");
}

TEST(PtySession, StdinFromFile) {
    harness::ScratchDir dir;
    dir.Write("in.txt", "from-file\n");
    // The file holds one line, so the second read must meet the end of the file instead of waiting
    // for the terminal.
    RunOptions o = Shell(
        "IFS= read -r line; printf '<%s>' \"$line\"; "
        "if IFS= read -r more; then printf 'more'; else printf 'eof'; fi");
    o.stdin_path = dir.Path("in.txt");
    PtySession s(o);
    ASSERT_TRUE(s.WaitForExit());
    EXPECT_EQ(s.GetScreen().RowText(1).substr(0, 14), "<from-file>eof");
}

TEST(PtySession, PrefillPaintsTheScreenBeforeTheChildRuns) {
    RunOptions o = Shell("printf '\\033[1;1Hhi'");
    o.prefill = "\033[25;1H\033[0;30;47mstatus\033[0m\033[1;1H\033[6n";
    PtySession s(o);
    ASSERT_TRUE(s.WaitForExit());
    const Screen screen = s.GetScreen();
    EXPECT_EQ(screen.RowText(25).substr(0, 7), "status ");
    EXPECT_EQ(screen.At(25, 1).fg, 0);
    EXPECT_EQ(screen.At(25, 1).bg, 7);
    // The six letters of the word fill columns 1 to 6, so column 7 is the first that must have
    // kept the default background.
    EXPECT_EQ(screen.At(25, 7).bg, 0);
    EXPECT_EQ(screen.RowText(1).substr(0, 3), "hi ");
    EXPECT_EQ(s.RawOutput(), "\033[1;1Hhi");  // the prefill is not child output
}

TEST(PtySession, EnvironmentAndWindowSize) {
    // ${HOME-unset} gives its fallback only when the variable is absent, so an empty HOME would
    // fail here.
    RunOptions o = Shell(
        "printf '[%s][%s][%s]' \"$TERM\" \"$HARNESS_X\" \"${HOME-unset}\"; "
        "printf '\\r\\n'; stty size",
        30, 100);
    o.env = {"HARNESS_X=1"};
    o.unset_env = {"HOME"};
    const Screen s = RunToEnd(o);
    EXPECT_EQ(s.RowText(1).substr(0, 18), "[xterm][1][unset] ");
    EXPECT_EQ(s.RowText(2).substr(0, 7), "30 100 ");

    RunOptions term = Shell("printf '[%s]' \"$TERM\"");
    term.env = {"TERM=vt100"};
    EXPECT_EQ(RunToEnd(term).RowText(1).substr(0, 7), "[vt100]");
}

TEST(PtySession, ReportsExitCodeAndSignal) {
    struct Case {
        const char* script;
        int code;
        int signal;
    };
    // A shell killed by a signal has no exit code, hence -1. An ignored signal stays ignored
    // across exec, so the last two cases also need the child to start with default dispositions.
    const Case cases[] = {
        {"exit 0", 0, 0},
        {"exit 42", 42, 0},
        {"kill -TERM $$", -1, SIGTERM},
        {"kill -INT $$", -1, SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        PtySession s(Shell(c.script));
        ASSERT_TRUE(s.WaitForExit());
        EXPECT_EQ(s.ExitCode(), c.code);
        EXPECT_EQ(s.TermSignal(), c.signal);
    }
}

// The output ends when no process holds the terminal any more, and all of
// it is read by then: much of it just before the end, some from a process
// that outlives the one started, some through changed output modes.
TEST(PtySession, ReadsEveryByteWrittenBeforeTheEnd) {
    // In the second case the background process inherits the ignored HUP and so survives the first
    // shell's exit to write its last word. In the third, olcuc raises the letters and -onlcr keeps
    // the line feed free of a carriage return.
    const struct {
        const char* script;
        std::string out;
    } cases[] = {
        {"head -c 65536 /dev/zero | tr '\\0' x; printf END", std::string(65536, 'x') + "END"},
        {"trap '' HUP; (sleep 0.2; printf late) & printf 'early '", "early late"},
        {"stty olcuc -onlcr; printf 'upper\\n'", "UPPER\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        PtySession s(Shell(c.script));
        ASSERT_TRUE(s.WaitForExit());
        EXPECT_EQ(s.RawOutput(), c.out);
    }
}

TEST(PtySession, DestructorEndsARunningChild) {
    pid_t pid = 0;
    {
        PtySession s(Shell("printf 'waiting'; read line"));
        ASSERT_TRUE(s.WaitForText("waiting"));
        EXPECT_FALSE(s.WaitForExit(50));
        EXPECT_EQ(s.ExitCode(), -1);
        pid = s.Pid();
    }
    // Signal 0 only tests whether the process exists. A zombie still counts as existing, so the
    // failure shows that the child was waited for too.
    EXPECT_EQ(kill(pid, 0), -1);  // gone and reaped
}

TEST(RunTool, CapturesOutputErrorAndExitCode) {
    const auto r = harness::RunTool({"/bin/sh", "-c", "cat; printf oops >&2; exit 3"}, "data\n");
    EXPECT_EQ(r.out, "data\n");
    EXPECT_EQ(r.err, "oops");
    EXPECT_EQ(r.exit_code, 3);
}

TEST(RunTool, LargeInputAndOutputDoNotDeadlock) {
    // One mebibyte is more than a pipe holds by default. Since cat writes while it reads, feeding
    // all the input before collecting output would leave both sides blocked.
    const std::string big(1 << 20, 'x');
    const auto r = harness::RunTool({"/bin/sh", "-c", "cat; cat /dev/null >&2"}, big);
    EXPECT_EQ(r.out.size(), big.size());
    EXPECT_EQ(r.exit_code, 0);
}

TEST(RunTool, EnvironmentDirectoryAndNoTerminal) {
    harness::ScratchDir dir;
    // Opening /dev/tty fails without a controlling terminal. The parentheses keep a failed exec
    // from ending the whole script.
    const auto r = harness::RunTool({"/bin/sh", "-c",
                                     "printf '%s|%s|' \"$HARNESS_Y\" \"$(pwd)\"; "
                                     "if (exec 3</dev/tty) 2>/dev/null; then printf tty; else printf none; fi"},
                                    "", {"HARNESS_Y=yes"}, dir.path());
    EXPECT_EQ(r.out, "yes|" + dir.path() + "|none");
    EXPECT_EQ(harness::RunTool({"/no/such/program"}).exit_code, 127);
    EXPECT_EQ(harness::RunTool({"/bin/sh", "-c", "kill -KILL $$"}).exit_code, -1);
}

TEST(ScratchDir, WritesReadsAndCleansUp) {
    std::string root;
    {
        harness::ScratchDir dir;
        root = dir.path();
        // The explicit length keeps the NUL and the y; built from the literal alone, the string
        // would stop after x.
        dir.Write("a/b/c.txt", std::string("x\0y", 3));
        EXPECT_TRUE(dir.Exists("a/b/c.txt"));
        EXPECT_FALSE(dir.Exists("a/missing"));
        EXPECT_EQ(dir.Read("a/b/c.txt"), std::string("x\0y", 3));
        EXPECT_EQ(dir.Path("a"), root + "/a");
    }
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_NE(root.rfind("/tmp/", 0), std::string::npos);
    EXPECT_EQ(access(root.c_str(), F_OK), -1);
}

// A shell stands in for holdfile: it answers, then waits for its line. (It
// writes nothing after its answer: the station stops reading there, and a
// second line could meet a closed pipe and end the shell early.)
TEST(Station, ReadsTheAnswerAndHoldsUntilReleased) {
    harness::ScratchDir dir;
    const std::string done = dir.Path("released");
    // The first argument after a -c script becomes $0, so the shell creates the marker file only
    // once its read has returned.
    harness::Station station("/bin/sh", {"-c", "echo OPEN; read x; : > \"$0\"", done});
    EXPECT_EQ(station.answer(), "OPEN");
    EXPECT_FALSE(dir.Exists("released"));
    station.Release();
    // Checked with no wait in between, so Release must not return before the shell has finished.
    EXPECT_TRUE(dir.Exists("released"));
    station.Release();  // a second time does nothing
}

TEST(Station, AProgramThatCannotStartAnswersNothing) {
    harness::Station station("/nonexistent/holdfile", {"r", "none", "/tmp/x"});
    EXPECT_EQ(station.answer(), "");
}

}  // namespace
