// tesslan on an 80 x 25 pseudo-terminal: the indicator's place on the
// screen, long copy lines, the bottom row, the indicator turning, the retry
// after a lock, Esc between files, wide characters.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include <set>
#include <string>
#include <vector>

#include "copytool_fixture.h"
#include "lock_helpers.h"

namespace copytool_test {
namespace {

using host::dosfs::Access;
using host::dosfs::Share;

class ScreenTest : public CopyToolTest {
protected:
    harness::RunOptions Options(const std::vector<std::string>& args) {
        harness::RunOptions options;
        options.argv = {kTool};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = {"DOS_DRIVES="};
        options.cwd = dir.path();
        return options;
    }

    // The text of a screen cell range.
    static std::string Cells(harness::Screen& screen, int row, int col, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += screen.At(row, col + i).ch;
        return text;
    }

    static void ExpectExitZero(harness::PtySession& session) {
        ASSERT_TRUE(session.WaitForExit(15000));
        EXPECT_EQ(session.ExitCode(), 0);
    }
};

// The banner takes rows 1 to 4, so the copy line is row 5. The block loop
// stops at the locked second block with frame 1 shown at ProgressColumn;
// after the retry the indicator goes on at that column of the prompt's row,
// and every byte arrives once.
TEST_F(ScreenTest, IndicatorAtProgressColumnAndRetryAfterLockedBlock) {
    dir.Write("SRC.BIN", Pattern(3 * 8192 + 5));
    SetOddTime(dir.Path("SRC.BIN"));
    RangeLock lock(dir.Path("SRC.BIN"), 8192, 1);
    harness::PtySession session(Options({"SRC.BIN", "DST.BIN"}));
    ASSERT_TRUE(session.WaitForText(kLockPrompt));
    const std::string line = "Copying SRC.BIN to DST.BIN";
    const int column = static_cast<int>(line.size()) + 2;
    harness::Screen screen = session.GetScreen();
    EXPECT_EQ(screen.RowText(5).substr(0, line.size()), line) << screen.Dump();
    EXPECT_EQ(Cells(screen, 5, column, 4), " ...") << screen.Dump();
    EXPECT_EQ(screen.RowText(6).substr(0, kLockPrompt.size()), kLockPrompt) << screen.Dump();
    lock.Release();
    ExpectExitZero(session);

    screen = session.GetScreen();
    EXPECT_EQ(Cells(screen, 5, column, 4), " ...") << screen.Dump();  // the copy line keeps its frame
    std::string prompt_row = kLockPrompt;
    prompt_row.replace(static_cast<std::size_t>(column - 1), 5, "     ");
    EXPECT_EQ(screen.RowText(6).substr(0, prompt_row.size()), prompt_row) << screen.Dump();
    EXPECT_EQ(screen.cursor_row, 7);
    EXPECT_EQ(screen.cursor_col, 1);
    EXPECT_EQ(dir.Read("DST.BIN"), Pattern(3 * 8192 + 5));
    EXPECT_TRUE(SameTime(ModTime(dir.Path("DST.BIN")), ModTime(dir.Path("SRC.BIN"))));
}

// A block locked in the middle of a run that would move at once: the
// prompt comes with exactly the blocks before it written, the frame of the
// last of them shown, and the retry copies every byte once.
TEST_F(ScreenTest, LockedBlockInsideALargeRunIsMetAtThatBlock) {
    const std::size_t locked_block = 400;  // 1-based
    const off_t offset = static_cast<off_t>((locked_block - 1) * 8192);
    dir.Write("SRC.BIN", Pattern(700 * 8192 + 7));
    RangeLock lock(dir.Path("SRC.BIN"), offset, 8192);
    harness::PtySession session(Options({"SRC.BIN", "DST.BIN"}));
    ASSERT_TRUE(session.WaitForText(kLockPrompt));
    struct stat st {};
    ASSERT_EQ(stat(dir.Path("DST.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, offset);
    const int column = static_cast<int>(std::string("Copying SRC.BIN to DST.BIN").size()) + 2;
    harness::Screen screen = session.GetScreen();
    EXPECT_EQ(Cells(screen, 5, column, 4), ".. .") << screen.Dump();  // 399 steps
    lock.Release();
    ExpectExitZero(session);
    EXPECT_EQ(dir.Read("DST.BIN"), Pattern(700 * 8192 + 7));
}

// With standard output redirected the text is gathered, but all of it is
// written before the wait reads a key: the prompt is in the file while the
// tool waits.
TEST_F(ScreenTest, RedirectedTextIsWrittenBeforeTheWait) {
    dir.Write("SRC.BIN", Pattern(3 * 8192));
    RangeLock lock(dir.Path("SRC.BIN"), 8192, 1);
    harness::RunOptions options = Options({"SRC.BIN", "DST.BIN"});
    options.stdout_path = dir.Path("out.txt");
    harness::PtySession session(options);
    const std::string waiting = kBanner + "Copying SRC.BIN to DST.BIN.... ...\r\n" + kLockPrompt;
    for (int i = 0; i < 100 && dir.Read("out.txt") != waiting; ++i) session.Pump(20);
    EXPECT_EQ(dir.Read("out.txt"), waiting);
    session.SendKeys("s");
    ExpectExitZero(session);
    EXPECT_EQ(dir.Read("out.txt"), waiting + "S\r\n");
}

// A 100-column copy line ends at column 20 of its second row; the
// indicator lies beyond the last column and so lands at column 22 of the
// row below, and stays there while it turns. Skip at the lock then removes
// the partial copy.
TEST_F(ScreenTest, LongCopyLineWrapsAndIndicatorStaysBelow) {
    const std::string dest = std::string(77, 'D');
    const std::string line = "Copying SRC.BIN to " + dest + ".BIN";
    ASSERT_EQ(line.size(), 100u);
    dir.Write("SRC.BIN", Pattern(3 * 8192));
    RangeLock lock(dir.Path("SRC.BIN"), 2 * 8192, 8192);
    harness::PtySession session(Options({"SRC.BIN", dest + ".BIN"}));
    ASSERT_TRUE(session.WaitForText(kLockPrompt));
    harness::Screen screen = session.GetScreen();
    EXPECT_EQ(screen.RowText(5), line.substr(0, 80)) << screen.Dump();
    EXPECT_EQ(screen.RowText(6).substr(0, 20), line.substr(80)) << screen.Dump();
    EXPECT_EQ(screen.RowText(7), std::string(21, ' ') + ". .." + std::string(55, ' ')) << screen.Dump();
    EXPECT_EQ(screen.RowText(8).substr(0, kLockPrompt.size()), kLockPrompt) << screen.Dump();
    session.SendKeys("s");
    ExpectExitZero(session);
    EXPECT_FALSE(dir.Exists(dest + ".BIN"));
}

// A source held exclusively elsewhere: once it is free, the retry after
// five seconds opens it, and the copy line follows the prompt.
TEST_F(ScreenTest, RetryAfterSourceHeldElsewhere) {
    dir.Write("SRC.TXT", "contents");
    SetOddTime(dir.Path("SRC.TXT"));
    SharedHold hold(dir.Path("SRC.TXT"), Access::Read, Share::DenyAll);
    harness::PtySession session(Options({"SRC.TXT", "DST.TXT"}));
    ASSERT_TRUE(session.WaitForText(kLockPrompt));
    hold.Release();
    ExpectExitZero(session);
    harness::Screen screen = session.GetScreen();
    // Row 5 is left empty by the line end before the prompt. The copy line
    // follows the prompt, but ProgressColumn counts from column 1: the
    // indicator and its erase fall inside the prompt.
    const std::string line = "Copying SRC.TXT to DST.TXT";
    std::string row = kLockPrompt + line;
    row.replace(line.size() + 1, 5, "     ");
    EXPECT_EQ(screen.RowText(6).substr(0, row.size()), row) << screen.Dump();
    EXPECT_EQ(dir.Read("DST.TXT"), "contents");
    EXPECT_TRUE(SameTime(ModTime(dir.Path("DST.TXT")), ModTime(dir.Path("SRC.TXT"))));
}

// Esc typed before the run is read only between the two files.
TEST_F(ScreenTest, EscBetweenFilesFromTheKeyboard) {
    dir.Write("in/A.TXT", "a");
    dir.Write("in/B.TXT", "b");
    harness::PtySession session(Options({"in/*.TXT", "OUT.TXT"}));
    session.SendKeys("\x1b");
    ExpectExitZero(session);
    harness::Screen screen = session.GetScreen();
    EXPECT_TRUE(screen.Contains("Copy Aborted")) << screen.Dump();
    EXPECT_EQ(screen.Contains("Copying IN/A.TXT"), !screen.Contains("Copying IN/B.TXT")) << screen.Dump();
}

// Control bytes of a file name reach the terminal as PC glyphs, never as
// a sequence the terminal would act on; each counts as one column.
TEST_F(ScreenTest, ControlBytesInNamesShowAsGlyphs) {
    dir.Write("in/A\x1b[2J.TXT", "x");
    harness::PtySession session(Options({"in/*.*", "OUT.TXT"}));
    ExpectExitZero(session);
    const harness::Screen screen = session.GetScreen();
    EXPECT_EQ(screen.RowText(2).substr(0, 11), "TESSLAN.EXE") << screen.Dump();
    const std::string line = "Copying IN/A\u2190[2J.TXT to OUT.TXT";
    EXPECT_EQ(screen.RowText(5).substr(0, line.size()), line) << screen.Dump();
    EXPECT_EQ(dir.Read("OUT.TXT"), "x");
}

// The indicator's erase ends the line; with output redirected to a file the
// cursor is still placed on the display, at ProgressColumn.
TEST_F(ScreenTest, RedirectedOutputStillPlacesTheCursor) {
    dir.Write("SRC.BIN", Pattern(10));
    harness::RunOptions options = Options({"SRC.BIN", "DST.BIN"});
    options.stdout_path = dir.Path("stdout.txt");
    harness::PtySession session(options);
    ExpectExitZero(session);
    const harness::Screen screen = session.GetScreen();
    EXPECT_EQ(screen.cursor_col, static_cast<int>(std::string("Copying SRC.BIN to DST.BIN").size()) + 2);
    EXPECT_EQ(dir.Read("stdout.txt"), kBanner + CopyLine("SRC.BIN", "DST.BIN", 1));
}

// After `clear; seq 40` the cursor stands on the bottom row, so the copy
// line is written there. Whatever its length, the frames stay on their
// cells: the screen scrolls only for the line itself, and once more for an
// indicator that runs on past the last column and so takes a row of its
// own, as it does on any other row.
TEST_F(ScreenTest, CopyLineOnTheBottomRowScrollsOnlyForItself) {
    struct Case {
        int length;          // of the copy line
        bool indicator_row;  // the indicator's five cells run on into the next row
    };
    const Case cases[] = {{74, false}, {75, true}, {76, true}, {78, true}, {79, true}, {80, true}};
    std::string seq = "\x1b[H\x1b[2J";
    for (int i = 1; i <= 40; ++i) seq += std::to_string(i) + "\r\n";
    dir.Write("SRC.BIN", Pattern(300 * 1024));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string dest = std::string(static_cast<std::size_t>(c.length) - 23, 'D') + ".BIN";
        const std::string line = "Copying SRC.BIN to " + dest;
        ASSERT_EQ(line.size(), static_cast<std::size_t>(c.length));
        harness::RunOptions options = Options({"SRC.BIN", dest});
        options.prefill = seq;
        harness::PtySession session(options);
        ExpectExitZero(session);
        EXPECT_EQ(dir.Read(dest), Pattern(300 * 1024));

        std::vector<std::string> lines;
        for (int i = 1; i <= 40; ++i) lines.push_back(std::to_string(i));
        for (const char* text :
             {"", "TESSLAN.EXE [source] [destination]    *Network Compatible*", "Version 1.0 by Velmor", ""})
            lines.emplace_back(text);
        lines.push_back(line);
        if (c.indicator_row) lines.emplace_back("");
        lines.emplace_back("");
        harness::Screen expected;
        for (int row = 1; row <= 25; ++row)
            expected.Put(row, 1, lines[lines.size() - 25 + static_cast<std::size_t>(row) - 1], 7);
        expected.cursor_row = 25;
        expected.cursor_col = 1;
        EXPECT_EQ(session.GetScreen().Dump(), expected.Dump());
    }
}

// Runs of blocks move at once, and a run's length is a multiple of 4: on
// a terminal the indicator must still turn while they move. The copy of a
// large file is stopped now and then; each time it goes on, the frame shown
// must become another one. The file's space is allocated but never
// written: it reads as zeros at no cost to write it, and, unlike a file of
// holes (which a copy skips), takes a while to copy.
TEST_F(ScreenTest, IndicatorTurnsWhileRunsMoveTheData) {
    const std::string line = "Copying BIG.DAT to OUT.DAT";
    const int column = static_cast<int>(line.size()) + 2;
    {
        const int fd = open(dir.Path("BIG.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const int err = posix_fallocate(fd, 0, off_t{1} << 30);
        close(fd);
        if (err != 0) GTEST_SKIP() << "no 1 GiB of space to allocate here: " << std::strerror(err);
    }
    harness::PtySession session(Options({"BIG.DAT", "OUT.DAT"}));
    // Past the first blocks, which go one by one with a frame each.
    struct stat st {};
    for (int waited = 0; waited < 10000; waited += 5) {
        session.Pump(5);
        if (stat(dir.Path("OUT.DAT").c_str(), &st) == 0 && st.st_size > 300 * 8192) break;
    }
    ASSERT_GT(st.st_size, 300 * 8192);
    std::set<std::string> frames;
    for (int round = 0; round < 4; ++round) {
        kill(session.Pid(), SIGSTOP);
        session.Pump(150);
        harness::Screen stopped = session.GetScreen();
        const std::string frame = Cells(stopped, 5, column, 4);
        frames.insert(frame);
        kill(session.Pid(), SIGCONT);
        for (int waited = 0; waited < 5000; waited += 5) {
            session.Pump(5);
            harness::Screen screen = session.GetScreen();
            if (Cells(screen, 5, column, 4) != frame) break;
        }
    }
    kill(session.Pid(), SIGKILL);
    frames.erase("    ");
    EXPECT_GE(frames.size(), 3u);
}

// A wide character takes two columns: the indicator's erase stands behind
// the whole name, which stays as it is, and so do names of one-column
// letters like é.
TEST_F(ScreenTest, WideCharactersTakeTwoColumns) {
    struct Case {
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {"中文.TXT", "Copying IN/中文.TXT to OUT.TXT"},
        {"café.TXT", "Copying IN/CAFé.TXT to OUT.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = std::string("in/") + c.name;
        dir.Write(source, std::string(3 * 8192, 'x'));
        harness::PtySession session(Options({source, "OUT.TXT"}));
        ExpectExitZero(session);
        const harness::Screen screen = session.GetScreen();
        // Both lines are 30 columns wide.
        EXPECT_EQ(screen.RowText(5), c.line + std::string(50, ' ')) << screen.Dump();
        EXPECT_EQ(screen.cursor_row, 6);
        unlink(dir.Path(source).c_str());
    }
}

}  // namespace
}  // namespace copytool_test
