// Whole backups in an 80x25 pseudo-terminal with every real program: the
// driver finds cmdshell next to itself, cmdshell finds tesslan and the
// archiver stand-ins, and those run the host's zip and arj.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pty_harness.h"
#include "station.h"
#include "test_helpers.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

using test_helpers::Bin;
using test_helpers::Entries;
using test_helpers::ModTime;
using test_helpers::Today;
using test_helpers::Upper;

// Bytes that do not compress, so zip stores them and says nothing about it,
// and that fill more than two copy blocks.
std::string Noise(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    unsigned x = seed;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return data;
}

// The screen as the texts and rules put it. The driver's line end scrolls
// only rows 1-24 (from row 24, or from row 25 after a command left the
// cursor there); a program's scrolls the whole screen from row 25.
class ScreenPlan {
public:
    ScreenPlan() {
        screen.Put(4, 1, "                             Tarnweld Utility", 13);
        screen.Put(5, 1, "                                   v1.1", 7);
        screen.Put(6, 1, "                                 by Velmor", 3);
    }

    void Colour(int fg) { fg_ = fg; }
    void At(int row, int col) {
        row_ = row;
        col_ = col;
    }

    // The driver's text: a line end first when it does not fit behind the
    // print column, then wrapping within the window.
    void DriverText(std::string_view text) {
        if (static_cast<int>(text.size()) > 80 - (col_ - 1) && col_ > 1) LineEnd(false);
        Write(text, false);
    }
    void DriverLine(std::string_view text) {
        DriverText(text);
        LineEnd(false);
    }

    // tesslan run with the cursor at the print position: banner and copy
    // line in normal mode, and in both modes the cursor moved to the
    // indicator's column (length + 2), which runs on into the next row. On
    // the display, an indicator whose five cells run on below row 25 first
    // scrolls the whole screen, so that it gets a row of its own.
    void Tesslan(const std::string& copy_line, bool quiet) {
        if (!quiet) {
            LineEnd(true);
            ProgramLine("TESSLAN.EXE [source] [destination]    *Network Compatible*");
            ProgramLine("Version 1.0 by Velmor");
            LineEnd(true);
            Write(copy_line, true);
        }
        const int progress = static_cast<int>(copy_line.size()) + 2;
        if (quiet) {
            // The display keeps the column as set, even beyond the last
            // one, and the driver reads it back so: no room left on the row.
            col_ = progress;
        } else {
            for (int beyond = row_ + (progress + 3) / 80 - 25; beyond > 0; --beyond) {
                Down(true);
                --row_;
            }
            row_ += (progress - 1) / 80;
            col_ = (progress - 1) % 80 + 1;
            Write("     ", true);  // the indicator erased
            LineEnd(true);
        }
        CommandEnded();
    }

    // tesslan run on a source that another station holds: in normal mode
    // its banner, then on a new line the lock prompt and the echoed S; in
    // quiet mode no text and no cursor move, as it announced no copy.
    void TesslanSkipped(bool quiet) {
        if (!quiet) {
            LineEnd(true);
            ProgramLine("TESSLAN.EXE [source] [destination]    *Network Compatible*");
            ProgramLine("Version 1.0 by Velmor");
            LineEnd(true);
            LineEnd(true);
            Write("File Locked - Retry in 5 secs: (S)kip, (A)bort? ", true);
            ProgramLine("S");
        }
        CommandEnded();
    }

    // A command that wrote nothing to the screen.
    void Silent() { CommandEnded(); }

    harness::Screen Result() {
        harness::Screen result = screen;
        result.cursor_row = row_;
        result.cursor_col = std::min(col_, 80);
        return result;
    }

    harness::Screen screen;

private:
    void ProgramLine(std::string_view text) {
        Write(text, true);
        LineEnd(true);
    }

    // The driver takes the cursor back; on row 25 it ends the line at once.
    void CommandEnded() {
        if (row_ == 25) LineEnd(false);
    }

    void Write(std::string_view text, bool program) {
        for (char c : text) {
            if (col_ > 80) {
                col_ = 1;
                Down(program);
            }
            screen.Put(row_, col_, std::string(1, c), fg_);
            ++col_;
        }
    }

    void LineEnd(bool program) {
        col_ = 1;
        Down(program);
    }

    void Down(bool program) {
        const int bottom = program ? 25 : 24;
        if (row_ < bottom) {
            ++row_;
            return;
        }
        for (int row = 1; row < bottom; ++row)
            for (int col = 1; col <= 80; ++col) screen.At(row, col) = screen.At(row + 1, col);
        for (int col = 1; col <= 80; ++col) screen.At(bottom, col) = harness::Cell{};
        row_ = bottom;
    }

    int row_ = 10, col_ = 1, fg_ = 3;
};

// Where the sources stand (on drives C and D through DOS_DRIVES with DOS
// paths, or as plain Linux paths), whether the driver runs quiet, and
// whether the folders of the user file and the backup hold blanks. A run
// with blanks must give what the same run without them gives.
struct Case {
    const char* name;
    bool dos;
    bool quiet;
    bool blanks = false;
};

const Case kDosNormal{"DosPathsNormal", true, false};
const Case kDosQuiet{"DosPathsQuiet", true, true};
const Case kLinuxNormal{"LinuxPathsNormal", false, false};
const Case kLinuxQuiet{"LinuxPathsQuiet", false, true};
const Case kDosBlanksQuiet{"DosPathsWithBlanksQuiet", true, true, true};
const Case kLinuxBlanksNormal{"LinuxPathsWithBlanksNormal", false, false, true};
const Case kLinuxBlanksQuiet{"LinuxPathsWithBlanksQuiet", false, true, true};

std::string CaseName(const ::testing::TestParamInfo<Case>& c) { return c.param.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Backup : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const bool dos = GetParam().dos;
        const std::string data = GetParam().blanks ? (dos ? "OFFICE DATA" : "office data") : (dos ? "DATA" : "data");
        const std::string backup = GetParam().blanks ? (dos ? "BACK UP" : "back up") : (dos ? "BACKUP" : "backup");
        data_ = dos ? dir.Path("c/" + data) : dir.Path(data);
        backup_ = dos ? dir.Path("d/" + backup) : dir.Path(backup);
        user_file_ = dos ? "C:\\" + data + "\\USERS" : dir.Path(data + "/users");
        backup_dir_ = dos ? "D:\\" + backup + "\\" : dir.Path(backup) + "/";
        base_ = dos ? "USERS" : "users";
        fs::create_directories(backup_);
        WriteSources("the user file\r\n", "info of the user file\r\n", 1);
    }

    // Sources with an old modification time that has a nanosecond part.
    void WriteSources(const std::string& user, const std::string& inf, unsigned seed) {
        contents_ = {user, inf, Noise(20000, seed)};
        for (int i = 0; i < 3; ++i) {
            const std::string path = Source(i);
            dir.Write(path.substr(dir.path().size() + 1), contents_[static_cast<std::size_t>(i)]);
            const std::time_t seconds = 1'000'000'000 + i * 3600;
            const struct timespec times[2] = {{seconds, 0}, {seconds, 123'456'789 + i}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        }
    }

    std::string Source(int i) const { return data_ + "/" + base_ + kExt[i]; }

    void WriteConfig(const std::string& archiver) {
        dir.Write("tarnweld.cfg", backup_dir_ + "\r\n" + user_file_ + "\r\nUSERS\r\n" + archiver + "\r\n");
    }

    harness::RunOptions Options() const {
        harness::RunOptions options;
        options.argv = {Bin("tarnweld")};
        if (quiet) options.argv.push_back("nodisplay");
        options.unset_env = {"COMSPEC"};
        if (GetParam().dos)
            options.env = {"DOS_DRIVES=C=" + dir.Path("c") + ";D=" + dir.Path("d")};
        else
            options.unset_env.push_back("DOS_DRIVES");
        options.cwd = dir.path();
        return options;
    }

    harness::Screen RunToEnd() {
        harness::PtySession session(Options());
        EXPECT_TRUE(session.WaitForExit(20000));
        EXPECT_EQ(session.ExitCode(), 0);
        return session.GetScreen();
    }

    // Source and destination as the copy tool names them on its copy line.
    std::string CopyLine(int i, const std::string& dest) const {
        return "Copying " + Upper(user_file_ + kExt[i]) + " to " + Upper(dest);
    }

    // skipped: the user file was held by another station and skipped.
    harness::Screen DatedCopiesScreen(bool skipped = false) const {
        static const char* const kReport[] = {"              Copied user file to backup ",
                                              "            Copied user file .inf to backup ",
                                              "            Copied user file .ibk to backup "};
        static const char* const kDated[] = {".usr", ".inf", ".ibk"};
        ScreenPlan plan;
        plan.DriverText("     File will be backed up using todays date as their name: ");
        plan.Colour(15);
        plan.DriverLine(today);
        plan.Colour(12);
        plan.DriverLine("");
        plan.DriverLine("");
        for (int i = 0; i < 3; ++i) {
            plan.DriverText(std::string(20, ' '));
            if (skipped && i == 0)
                plan.TesslanSkipped(quiet);
            else
                plan.Tesslan(CopyLine(i, backup_dir_ + today + kDated[i]), quiet);
            plan.DriverLine(kReport[i] + backup_dir_ + today + kDated[i]);
        }
        plan.DriverLine("");
        return plan.Result();
    }

    harness::Screen ArchiveScreen(bool skipped = false) const {
        const std::string archive = backup_dir_ + today;
        const std::string copy = backup_dir_ + "USERS";
        struct Step {
            int row;
            int fg;
            std::string line;
        };
        const Step steps[3][3] = {
            {{0, 15, "                Now copying User file to back up directory"},
             {11, 3, "                  Now archiving User file to " + archive},
             {12, 7, "                      Deleting the backup " + copy}},
            {{14, 15, "               Now copying User.inf file to backup directory"},
             {15, 3, "                Now archiving User.inf file to " + archive},
             {16, 7, "                     Deleting the backup " + copy + ".inf"}},
            {{18, 15, "               Now copying User.ibk file to backup directory"},
             {19, 3, "                Now archiving User.ibk file to " + archive},
             {20, 7, "                      Deleting the backup " + copy + ".ibk "}},
        };
        ScreenPlan plan;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) plan.DriverLine("");
            for (int s = 0; s < 3; ++s) {
                const Step& step = steps[i][s];
                if (step.row > 0) plan.At(step.row, 1);
                plan.Colour(step.fg);
                if (quiet) plan.DriverLine(step.line);
                if (s == 0 && skipped && i == 0)
                    plan.TesslanSkipped(quiet);
                else if (s == 0)
                    plan.Tesslan(CopyLine(i, copy + kExt[i]), quiet);
                else
                    plan.Silent();
            }
        }
        plan.Colour(15);
        plan.DriverLine("                    All user files successfully backed up");
        plan.DriverLine("");
        plan.Colour(7);
        plan.DriverLine("                        Thanks for using this utility");
        plan.DriverLine("");
        plan.Colour(14);
        plan.DriverLine("                               A VELMOR product");
        return plan.Result();
    }

    // Runs the driver while another station holds the user file denying
    // reading and writing. Once the cursor stands at (row, col), where the
    // copy tool waits, the screen stays still for a second; then S skips the
    // file and the run goes on to its end.
    harness::Screen RunPastHeldUserFile(int row, int col) {
        harness::Station holder(Bin("holdfile"), {"r", "all", Source(0)});
        EXPECT_EQ(holder.answer(), "OPEN");

        harness::PtySession session(Options());
        harness::Screen before;
        for (int waited = 0; waited < 5000; waited += 20) {
            session.Pump(20);
            before = session.GetScreen();
            if (before.cursor_row == row && before.cursor_col == col) break;
        }
        EXPECT_EQ(before.cursor_row, row);
        EXPECT_EQ(before.cursor_col, col);
        session.Pump(1000);
        EXPECT_EQ(session.GetScreen().Dump(), before.Dump()) << "the prompt went to nul";
        EXPECT_EQ(session.ExitCode(), -1) << "still waiting at the locked source";

        session.SendKeys("S");
        EXPECT_TRUE(session.WaitForExit(20000));
        EXPECT_EQ(session.ExitCode(), 0);
        holder.Release();
        return session.GetScreen();
    }

    static void ExpectScreen(const harness::Screen& actual, const harness::Screen& expected) {
        EXPECT_EQ(actual.Dump(), expected.Dump()) << "actual:\n" << actual.Dump();
    }

    // The copy carries its source's bytes and modification time.
    void ExpectCopyOf(int i, const std::string& copy) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(dir.Read(copy.substr(dir.path().size() + 1)), contents_[static_cast<std::size_t>(i)]);
        const struct timespec want = ModTime(Source(i));
        const struct timespec got = ModTime(copy);
        EXPECT_EQ(got.tv_sec, want.tv_sec);
        EXPECT_EQ(got.tv_nsec, want.tv_nsec);
    }

    static constexpr const char* kExt[] = {"", ".inf", ".ibk"};

    harness::ScratchDir dir;
    const bool quiet = GetParam().quiet;
    const std::string today = Today();
    std::string data_, backup_, user_file_, backup_dir_, base_;
    std::vector<std::string> contents_;
};

// The rows of an archive listing between its first two rules of dashes.
std::vector<std::string> ListedRows(const std::vector<std::string>& argv) {
    harness::ToolResult listing = harness::RunTool(argv);
    EXPECT_EQ(listing.exit_code, 0) << listing.out << listing.err;
    std::vector<std::string> rows;
    std::istringstream lines(listing.out);
    std::string line;
    int rules = 0;
    while (std::getline(lines, line) && rules < 2) {
        if (line.starts_with("-----"))
            ++rules;
        else if (rules == 1)
            rows.push_back(line);
    }
    return rows;
}

// Entry names of a zip archive, from unzip -l.
std::vector<std::string> ZipNames(const std::string& archive) {
    std::vector<std::string> names;
    for (const std::string& row : ListedRows({"/usr/bin/unzip", "-l", archive}))
        names.push_back(row.substr(row.find_last_of(' ') + 1));
    std::sort(names.begin(), names.end());
    return names;
}

std::string ZipMember(const std::string& archive, const std::string& name) {
    return harness::RunTool({"/usr/bin/unzip", "-p", archive, name}).out;
}

using DatedCopies = Backup;
using ZipArchive = Backup;
using ArjArchive = Backup;
using HeldUserFile = Backup;
using HeldUserFileArchive = Backup;

TEST_P(DatedCopies, ScreenAndCopies) {
    WriteConfig("NONE");
    ExpectScreen(RunToEnd(), DatedCopiesScreen());

    // The copies are named as the driver spells them.
    const std::string& d = today;
    ASSERT_EQ(Entries(backup_), (std::vector<std::string>{d + ".ibk", d + ".inf", d + ".usr"}));
    ExpectCopyOf(0, backup_ + "/" + d + ".usr");
    ExpectCopyOf(1, backup_ + "/" + d + ".inf");
    ExpectCopyOf(2, backup_ + "/" + d + ".ibk");
}

// In the quiet Linux case the copy line is longer than 78 characters, so the
// indicator's column lies beyond the last one and the report line must still
// start on the very next row.
INSTANTIATE_TEST_SUITE_P(Runs, DatedCopies,
                         ::testing::Values(kDosNormal, kDosQuiet, kLinuxNormal, kLinuxQuiet, kDosBlanksQuiet,
                                           kLinuxBlanksNormal, kLinuxBlanksQuiet),
                         CaseName);

// A second run on the same day replaces the three entries.
TEST_P(ZipArchive, ScreenAndArchiveOnTwoRuns) {
    WriteConfig("ZIP");
    const std::string archive = backup_ + "/" + today + ".zip";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run == 2) WriteSources("the user file, changed\r\n", "new info\r\n", 2);
        ExpectScreen(RunToEnd(), ArchiveScreen());

        // No temporary copy stays beside the archive.
        ASSERT_EQ(Entries(backup_), std::vector<std::string>{today + ".zip"});
        ASSERT_EQ(ZipNames(archive), (std::vector<std::string>{"USERS", "USERS.ibk", "USERS.inf"}));
        EXPECT_EQ(ZipMember(archive, "USERS"), contents_[0]);
        EXPECT_EQ(ZipMember(archive, "USERS.inf"), contents_[1]);
        EXPECT_EQ(ZipMember(archive, "USERS.ibk"), contents_[2]);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ZipArchive,
                         ::testing::Values(kDosNormal, kDosQuiet, kLinuxNormal, kLinuxQuiet, kDosBlanksQuiet,
                                           kLinuxBlanksNormal, kLinuxBlanksQuiet),
                         CaseName);

// The archive's rows as unzip -l lists them: length, date, time, name.
std::vector<std::string> ZipListing(const std::string& archive) {
    std::vector<std::string> rows = ListedRows({"/usr/bin/unzip", "-l", archive});
    std::sort(rows.begin(), rows.end());
    return rows;
}

using SmallTerminal = Backup;

// A terminal smaller than 25 x 80, or one resized while the backup runs,
// changes nothing on disk: the driver clips its positions and never stops
// for them, and the day's archive holds the same entries as at 80 x 25.
TEST_P(SmallTerminal, ZipBackupMakesTheSameArchive) {
    WriteConfig("ZIP");
    const std::string archive = backup_ + "/" + today + ".zip";
    struct Size {
        int rows, cols;
        bool resized;
    };
    const Size sizes[] = {{25, 80, false}, {19, 80, false}, {15, 40, false}, {25, 80, true}};
    std::vector<std::string> at_standard_size;
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.cols) + " x " + std::to_string(size.rows) +
                     (size.resized ? ", resized to 40 x 15" : ""));
        fs::remove(archive);
        harness::RunOptions options = Options();
        options.rows = size.rows;
        options.cols = size.cols;
        harness::PtySession session(options);
        if (size.resized) {
            ASSERT_TRUE(session.WaitForText(quiet ? "Now copying User file" : "Copying"));
            session.Resize(15, 40);
        }
        ASSERT_TRUE(session.WaitForExit(20000));
        EXPECT_EQ(session.ExitCode(), 0);
        EXPECT_EQ(session.RawOutput().find("Illegal function call"), std::string::npos);
        ASSERT_EQ(Entries(backup_), std::vector<std::string>{today + ".zip"});
        const std::vector<std::string> listing = ZipListing(archive);
        if (at_standard_size.empty()) at_standard_size = listing;
        EXPECT_EQ(listing, at_standard_size);
        ASSERT_EQ(ZipNames(archive), (std::vector<std::string>{"USERS", "USERS.ibk", "USERS.inf"}));
        EXPECT_EQ(ZipMember(archive, "USERS"), contents_[0]);
        EXPECT_EQ(ZipMember(archive, "USERS.inf"), contents_[1]);
        EXPECT_EQ(ZipMember(archive, "USERS.ibk"), contents_[2]);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SmallTerminal, ::testing::Values(kDosNormal, kDosQuiet), CaseName);

// Entry names and their date and time, from arj l.
std::vector<std::string> ArjEntries(const std::string& archive) {
    std::vector<std::string> entries;
    for (const std::string& row : ListedRows({Bin("../libexec/tarnweld/arj"), "l", archive})) {
        std::istringstream words(row);
        std::string name, original, compressed, ratio, date, time;
        words >> name >> original >> compressed >> ratio >> date >> time;
        entries.push_back(name + " " + date + " " + time);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The stamp arj shows: the file's local date and time, seconds in steps of two.
std::string ArjStamp(const std::string& path) {
    const std::time_t seconds = ModTime(path).tv_sec;
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_sec -= local.tm_sec % 2;
    char text[32];
    std::strftime(text, sizeof text, "%y-%m-%d %H:%M:%S", &local);
    return text;
}

TEST_P(ArjArchive, ScreenAndArchive) {
    WriteConfig("ARJ");
    ExpectScreen(RunToEnd(), ArchiveScreen());

    const std::string archive = backup_ + "/" + today + ".arj";
    ASSERT_EQ(Entries(backup_), std::vector<std::string>{today + ".arj"});
    // Each entry carries its source's date and time through the copy.
    EXPECT_EQ(ArjEntries(archive),
              (std::vector<std::string>{"USERS " + ArjStamp(Source(0)), "USERS.ibk " + ArjStamp(Source(2)),
                                        "USERS.inf " + ArjStamp(Source(1))}));
    const std::string extracted = dir.Path("x");
    fs::create_directories(extracted);
    harness::ToolResult unpack = harness::RunTool({"/usr/bin/arj", "e", "-y", archive, extracted + "/"});
    ASSERT_EQ(unpack.exit_code, 0) << unpack.out;
    EXPECT_EQ(dir.Read("x/USERS"), contents_[0]);
    EXPECT_EQ(dir.Read("x/USERS.inf"), contents_[1]);
    EXPECT_EQ(dir.Read("x/USERS.ibk"), contents_[2]);
}

INSTANTIATE_TEST_SUITE_P(Runs, ArjArchive, ::testing::Values(kDosQuiet), CaseName);

TEST_P(HeldUserFile, DatedCopiesGoOnWithTheCompanions) {
    WriteConfig("NONE");
    // Quiet: behind the 20 blanks. Normal: behind the prompt, below the banner.
    ExpectScreen(quiet ? RunPastHeldUserFile(13, 21) : RunPastHeldUserFile(18, 49), DatedCopiesScreen(true));

    const std::string& d = today;
    ASSERT_EQ(Entries(backup_), (std::vector<std::string>{d + ".ibk", d + ".inf"}));
    ExpectCopyOf(1, backup_ + "/" + d + ".inf");
    ExpectCopyOf(2, backup_ + "/" + d + ".ibk");
}

INSTANTIATE_TEST_SUITE_P(Runs, HeldUserFile, ::testing::Values(kDosNormal, kDosQuiet), CaseName);

// The archiver finds no copy of the user file to add, and its complaint
// goes to nul with the rest of its output.
TEST_P(HeldUserFileArchive, ArchiveGoesOnWithTheCompanions) {
    WriteConfig("ZIP");
    ExpectScreen(RunPastHeldUserFile(11, 1), ArchiveScreen(true));

    const std::string archive = backup_ + "/" + today + ".zip";
    ASSERT_EQ(Entries(backup_), std::vector<std::string>{today + ".zip"});
    ASSERT_EQ(ZipNames(archive), (std::vector<std::string>{"USERS.ibk", "USERS.inf"}));
    EXPECT_EQ(ZipMember(archive, "USERS.inf"), contents_[1]);
    EXPECT_EQ(ZipMember(archive, "USERS.ibk"), contents_[2]);
}

INSTANTIATE_TEST_SUITE_P(Runs, HeldUserFileArchive, ::testing::Values(kDosQuiet), CaseName);

}  // namespace
