// Whole screens in an 80x25 pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include <string>
#include <vector>

#include "pty_harness.h"
#include "run_support.h"
#include "tool_run.h"

namespace tarnweld {
namespace {

using testing::Bin;
using testing::ConfigLines;
using testing::Today;

const std::string kTwenty(20, ' ');

// Rows 1-24 move up one, row 24 comes up blank, row 25 stays: what the
// driver's scroll region does.
void ScrollWindow(harness::Screen& screen) {
    for (int row = 1; row < 24; ++row) {
        for (int col = 1; col <= 80; ++col) {
            screen.At(row, col) = screen.At(row + 1, col);
        }
    }
    for (int col = 1; col <= 80; ++col) {
        screen.At(24, col) = harness::Cell{};
    }
}

harness::Screen BannerScreen() {
    harness::Screen screen;
    screen.Put(4, 1, "                             Tarnweld Utility", 13);
    screen.Put(5, 1, "                                   v1.1", 7);
    screen.Put(6, 1, "                                 by Velmor", 3);
    return screen;
}

class DriverScreen : public ::testing::Test {
protected:
    harness::RunOptions Options(const std::vector<std::string>& args) {
        harness::RunOptions options;
        options.argv = {Bin("tarnweld")};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = {"COMSPEC=" + Bin("driver_recorder"), "DRIVER_RECORD_LOG=" + dir.Path("record.log")};
        options.cwd = dir.path();
        return options;
    }

    // Runs to the end and gives the final screen.
    harness::Screen RunToEnd(const std::vector<std::string>& args) {
        harness::PtySession session(Options(args));
        EXPECT_TRUE(session.WaitForExit(20000));
        EXPECT_EQ(session.ExitCode(), 0);
        return session.GetScreen();
    }

    static void ExpectScreen(const harness::Screen& actual, const harness::Screen& expected) {
        EXPECT_EQ(actual.Dump(), expected.Dump()) << "actual:\n" << actual.Dump();
    }

    harness::ScratchDir dir;
};

TEST_F(DriverScreen, MissingConfigurationWaitsForOneKey) {
    harness::PtySession session(Options({}));
    ASSERT_TRUE(session.WaitForText("Hit any key to return to system"));
    session.Pump(500);
    EXPECT_EQ(session.ExitCode(), -1) << "still waiting for the key";
    session.SendKeys("x");
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_EQ(session.ExitCode(), 0);

    harness::Screen actual = session.GetScreen();
    harness::Screen expected = BannerScreen();
    std::string report = actual.RowText(11).substr(0, 54);
    EXPECT_TRUE(report.starts_with("File not found in module TARNWELD at address ")) << report;
    expected.Put(11, 1, report, 3);
    expected.Put(13, 1, "Hit any key to return to system", 3);
    expected.cursor_row = 14;
    expected.cursor_col = 1;
    ExpectScreen(actual, expected);
}

TEST_F(DriverScreen, KeysTypedBeforeThePromptAreDiscarded) {
    harness::PtySession session(Options({}));
    session.SendKeys("abc");
    ASSERT_TRUE(session.WaitForText("Hit any key to return to system"));
    session.Pump(800);
    EXPECT_EQ(session.ExitCode(), -1) << "typed-ahead keys did not end the wait";
    session.SendKeys("\r");
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_EQ(session.ExitCode(), 0);
}

TEST_F(DriverScreen, BreakDoesNotStopTheDriver) {
    harness::PtySession session(Options({}));
    ASSERT_TRUE(session.WaitForText("Hit any key to return to system"));
    session.SendKeys("\x03");
    session.Pump(500);
    EXPECT_EQ(session.TermSignal(), 0);
    EXPECT_EQ(session.ExitCode(), -1);
    session.SendKeys("q");
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_EQ(session.ExitCode(), 0);
}

TEST_F(DriverScreen, FailureReportGoesToRedirectedOutputWithoutAKeyWait) {
    harness::RunOptions options = Options({});
    options.stdout_path = dir.Path("out.txt");
    harness::PtySession session(options);
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_EQ(session.ExitCode(), 0);
    std::string out = dir.Read("out.txt");
    EXPECT_NE(out.find("\r\nFile not found in module TARNWELD at address "), std::string::npos) << out;
    EXPECT_EQ(out.find("Hit any key"), std::string::npos);
    EXPECT_FALSE(session.GetScreen().Contains("File not found"));
}

// In quiet mode the copy tool's text goes to nul, but it leaves the cursor
// at column 49: a report line no longer fits behind it and starts on the
// next row, the same row as after the copy line in normal mode.
TEST_F(DriverScreen, DatedCopiesInBothModes) {
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", "NONE"));
    const std::string d = Today();
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "normal");
        harness::Screen actual = RunToEnd(quiet ? std::vector<std::string>{"nodisplay"} : std::vector<std::string>{});

        harness::Screen expected = BannerScreen();
        expected.Put(10, 1, "     File will be backed up using todays date as their name: ", 3);
        expected.Put(10, 62, d, 15);
        if (!quiet) {
            expected.Put(13, 21, "Copying C:\\DATA\\USERS to C:\\BACKUP\\" + d + ".usr", 12);
            expected.Put(15, 21, "Copying C:\\DATA\\USERS.inf to C:\\BACKUP\\" + d + ".inf", 12);
            expected.Put(17, 21, "Copying C:\\DATA\\USERS.ibk to C:\\BACKUP\\" + d + ".ibk", 12);
        }
        expected.Put(14, 1, "              Copied user file to backup C:\\BACKUP\\" + d + ".usr", 12);
        expected.Put(16, 1, "            Copied user file .inf to backup C:\\BACKUP\\" + d + ".inf", 12);
        expected.Put(18, 1, "            Copied user file .ibk to backup C:\\BACKUP\\" + d + ".ibk", 12);
        expected.cursor_row = 20;
        expected.cursor_col = 1;
        ExpectScreen(actual, expected);
    }
}

// The closing block from `first_row` on. Its line ends reach row 24 and
// scroll the window `scrolls` times; the product line ends on row 23.
void PutClosing(harness::Screen& screen, int first_row, int scrolls) {
    screen.Put(first_row, 1, "                    All user files successfully backed up", 15);
    screen.Put(first_row + 2, 1, "                        Thanks for using this utility", 7);
    for (int i = 0; i < scrolls; ++i) {
        ScrollWindow(screen);
    }
    screen.Put(23, 1, "                               A VELMOR product", 14);
    screen.cursor_row = 24;
    screen.cursor_col = 1;
}

TEST_F(DriverScreen, ArchiveInNormalModeShowsOnlyWhatTheProgramsWrite) {
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", "ZIP"));
    harness::Screen actual = RunToEnd({});

    harness::Screen expected = BannerScreen();
    expected.Put(10, 1, "Copying C:\\DATA\\USERS to C:\\BACKUP\\USERS", 15);
    expected.Put(14, 1, "Copying C:\\DATA\\USERS.inf to C:\\BACKUP\\USERS.inf", 15);
    expected.Put(18, 1, "Copying C:\\DATA\\USERS.ibk to C:\\BACKUP\\USERS.ibk", 15);
    PutClosing(expected, 20, 1);
    ExpectScreen(actual, expected);
}

TEST_F(DriverScreen, ArchiveInQuietModeShowsEveryProgressLineOnItsRow) {
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", "ZIP"));
    harness::Screen actual = RunToEnd({"nodisplay"});

    const std::string archive = "C:\\BACKUP\\" + Today();
    harness::Screen expected = BannerScreen();
    expected.Put(10, 1, "                Now copying User file to back up directory", 15);
    expected.Put(11, 1, "                  Now archiving User file to " + archive, 3);
    expected.Put(12, 1, "                      Deleting the backup C:\\BACKUP\\USERS", 7);
    expected.Put(14, 1, "               Now copying User.inf file to backup directory", 15);
    expected.Put(15, 1, "                Now archiving User.inf file to " + archive, 3);
    expected.Put(16, 1, "                     Deleting the backup C:\\BACKUP\\USERS.inf", 7);
    expected.Put(18, 1, "               Now copying User.ibk file to backup directory", 15);
    expected.Put(19, 1, "                Now archiving User.ibk file to " + archive, 3);
    expected.Put(20, 1, "                      Deleting the backup C:\\BACKUP\\USERS.ibk ", 7);
    PutClosing(expected, 21, 2);
    ExpectScreen(actual, expected);
}

// Step 1 starts on row 11 below the missing-archiver line; step 2 goes back
// to the start of that row, so only the copy line's tail stays visible.
TEST_F(DriverScreen, MissingArchiverLineOnRow10) {
    const std::string user = "C:\\DATA\\A_RATHER_LONG_USER_FILE_NAME";
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", user, "USERS", ""));
    harness::Screen actual = RunToEnd({});

    harness::Screen expected = BannerScreen();
    expected.Put(10, 1, "  No entry on archiver to use in config file: none, PAK,ZIP", 3);
    expected.Put(11, 1, "Copying " + user + " to C:\\BACKUP\\USERS", 15);
    expected.Put(11, 1, "  Not archived, archiver key not recognised: C:\\BACKUP\\USERS", 3);
    expected.Put(14, 1, "Copying " + user + ".inf to C:\\BACKUP\\USERS.inf", 15);
    expected.Put(15, 1, "  Not archived, archiver key not recognised: C:\\BACKUP\\USERS.inf", 3);
    expected.Put(18, 1, "Copying " + user + ".ibk to C:\\BACKUP\\USERS.ibk", 15);
    expected.Put(19, 1, "  Not archived, archiver key not recognised: C:\\BACKUP\\USERS.ibk", 3);
    PutClosing(expected, 20, 1);
    ExpectScreen(actual, expected);
}

// Row 25 lies outside the text window: clearing and scrolling never touch
// it. Commands get the whole screen with an underline cursor, and the
// terminal gets its usual cursor back at the end.
TEST_F(DriverScreen, BottomRowAndTerminalStateSurviveTheRun) {
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", "ZIP"));
    harness::RunOptions options = Options({"nodisplay"});
    options.prefill = "\x1b[25;1Hthe user's bottom row";
    harness::PtySession session(options);
    ASSERT_TRUE(session.WaitForExit(20000));
    harness::Screen screen = session.GetScreen();
    EXPECT_EQ(screen.RowText(25).substr(0, 21), "the user's bottom row");
    EXPECT_TRUE(screen.Contains("A VELMOR product"));

    std::string raw = session.RawOutput();
    EXPECT_NE(raw.find("\x1b[1;24r"), std::string::npos);
    std::size_t before_command = raw.find("\x1b[3 q");
    ASSERT_NE(before_command, std::string::npos);
    EXPECT_LT(raw.rfind("\x1b[r", before_command), before_command) << "region reset for the command";
    EXPECT_NE(raw.find("\x1b[?25h", before_command), std::string::npos);
    std::size_t last_default = raw.rfind("\x1b[0 q");
    ASSERT_NE(last_default, std::string::npos);
    EXPECT_GT(last_default, raw.rfind("\x1b[3 q"));
    EXPECT_EQ(raw.find("\x1b[?6h"), std::string::npos) << "no origin mode";
}

// Bytes from the configuration reach the screen as the glyphs a PC shows,
// one column each.
TEST_F(DriverScreen, ControlBytesInValuesShowAsGlyphs) {
    dir.Write("tarnweld.cfg", ConfigLines("C:\\B\x01K\\", "C:\\U", "C\x1bN", "ZIP"));
    harness::Screen actual = RunToEnd({"nodisplay"});
    std::string row = actual.RowText(10);
    // Row 12 scrolled up to row 10 by the two scrolls at the end.
    EXPECT_NE(row.find("Deleting the backup C:\\B\u263AK\\C\u2190N"), std::string::npos) << row;
    EXPECT_FALSE(actual.Contains("\x1b"));
}

// An interpreter that runs no command and ends once the file "go" exists
// in the working folder.
void WriteWaiter(harness::ScratchDir& dir) {
    dir.Write("waiter", "#!/bin/sh\nwhile [ ! -e go ]; do sleep 0.05; done\n");
    chmod(dir.Path("waiter").c_str(), 0755);
}

// Feeds the session's output to the screen until done() holds; the limit
// only guards against a hang.
template <typename Done>
bool PumpUntil(harness::PtySession& session, Done done) {
    for (int round = 0; round < 200; ++round) {
        if (done()) return true;
        session.Pump(50);
    }
    return done();
}

enum class Exit { NormalEnd, FailureReport, Signal, Stop };

// Every way out gives the terminal its own colours back last; a stop does
// it for the time the driver is stopped.
TEST_F(DriverScreen, ColoursComeBackOnEveryExitPath) {
    const struct {
        const char* name;
        Exit exit;
    } cases[] = {
        {"normal end", Exit::NormalEnd},
        {"failure report", Exit::FailureReport},
        {"signal", Exit::Signal},
        {"stop", Exit::Stop},
    };
    WriteWaiter(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir.Path("go").c_str());
        if (c.exit == Exit::FailureReport)
            std::remove(dir.Path("tarnweld.cfg").c_str());
        else
            dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", "NONE"));
        if (c.exit == Exit::NormalEnd) dir.Write("go", "");
        harness::RunOptions options = Options({});
        options.env = {"COMSPEC=" + dir.Path("waiter")};
        harness::PtySession session(options);
        if (c.exit == Exit::FailureReport) {
            ASSERT_TRUE(session.WaitForText("Hit any key to return to system"));
            session.Pump(500);  // keys typed before the wait are dropped
            session.SendKeys("x");
        } else if (c.exit != Exit::NormalEnd) {
            ASSERT_TRUE(session.WaitForText("todays date as their name"));
            session.Pump(200);
        }
        if (c.exit == Exit::Signal) kill(session.Pid(), SIGTERM);
        std::size_t stopped_at = 0;
        if (c.exit == Exit::Stop) {
            stopped_at = session.RawOutput().size();
            session.SendKeys("\x1a");
            const bool put_back = PumpUntil(session, [&] {
                return session.RawOutput().find(
                           "\x1b[0 q"
                           "\x1b[0m",
                           stopped_at) != std::string::npos;
            });
            EXPECT_TRUE(put_back) << session.RawOutput().substr(stopped_at);
            dir.Write("go", "");
        }
        ASSERT_TRUE(session.WaitForExit(20000));
        EXPECT_EQ(session.TermSignal(), c.exit == Exit::Signal ? SIGTERM : 0);
        EXPECT_TRUE(
            session.RawOutput().ends_with("\x1b[0 q"
                                          "\x1b[0m"));
    }
}

// Ctrl+Z in a command under a shell with job control stops the command and
// the driver; the shell writes over the screen; after `fg` the driver draws
// its screen again, so the run ends on the screen of a run without a stop.
TEST_F(DriverScreen, StopAndContinueDrawsTheScreenAgain) {
    WriteWaiter(dir);
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", "NONE"));
    const auto run = [&](bool stop) {
        harness::RunOptions options;
        // Job control, as at a prompt; only a stopped driver leaves 128+.
        // The shell waits for a line before `fg`, so its text is seen first.
        const std::string script =
            "set -m; \"$0\"; [ $? -gt 128 ] && echo the shell writes here && read -r line && fg >/dev/null";
        options.argv = {"/bin/bash", "-c", script, Bin("tarnweld")};
        options.env = {"COMSPEC=" + dir.Path("waiter")};
        options.cwd = dir.path();
        harness::PtySession session(options);
        EXPECT_TRUE(session.WaitForText("todays date as their name"));
        if (stop) {
            session.Pump(200);
            session.SendKeys("\x1a");
            EXPECT_TRUE(session.WaitForText("the shell writes here"));
            session.SendKeys("\r");
            const bool drawn_again =
                PumpUntil(session, [&] { return !session.GetScreen().Contains("the shell writes here"); });
            EXPECT_TRUE(drawn_again) << session.GetScreen().Dump();
            EXPECT_TRUE(session.GetScreen().Contains("Tarnweld Utility"));
        }
        dir.Write("go", "");
        EXPECT_TRUE(session.WaitForExit(20000));
        std::remove(dir.Path("go").c_str());
        return session.GetScreen();
    };
    const harness::Screen plain = run(false);
    const harness::Screen stopped = run(true);
    EXPECT_EQ(stopped.Dump(), plain.Dump());
}

}  // namespace
}  // namespace tarnweld
