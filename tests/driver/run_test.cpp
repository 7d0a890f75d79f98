// Whole runs without a terminal: the command lines the driver hands to the
// interpreter, and its failure reports on redirected standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_support.h"
#include "station.h"
#include "tool_run.h"

namespace tarnweld {
namespace {

using testing::Bin;
using testing::ConfigLines;
using testing::RecordedCommands;
using testing::Today;

// Runs the built driver in a scratch folder with its output captured, and has a recorder take the
// interpreter's place so that the command lines can be compared as text. A test writes
// tarnweld.cfg, calls RunDriver, then checks the recorded commands, the captured output and the
// exit code. Config, log and working folder all live in the fixture's scratch folder, so a test
// that runs the driver repeatedly empties record.log before the next run. The driver exits with 0
// even when it fails, which leaves the report at the end of the output and the number of commands
// as the signs of a stop.
struct DriverResult {
    harness::ToolResult result;
    std::vector<std::string> commands;
};

// GoogleTest builds a new fixture for each test, so files do not pass from one test to another.
// They do stay between runs inside one test.
class DriverRun : public ::testing::Test {
protected:
    // Starts the driver in the scratch folder with `args` behind the program name and `env`
    // extended by the log path. The commands are read back after the run from the whole log, so
    // lines left from an earlier run would be counted too.
    DriverResult RunDriver(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        std::vector<std::string> argv = {Bin("tarnweld")};
        argv.insert(argv.end(), args.begin(), args.end());
        env.push_back("DRIVER_RECORD_LOG=" + dir.Path("record.log"));
        bool has_comspec = false;
        for (const std::string& entry : env) {
            // The match is on the exact upper-case name at the start of the entry. An entry such
            // as "comspec=..." does not count, and the recorder would still be added.
            has_comspec = has_comspec || entry.rfind("COMSPEC=", 0) == 0;
        }
        // A test that brings its own COMSPEC keeps it; adding the recorder as well would give the
        // driver two entries of that name.
        if (!has_comspec) {
            env.push_back("COMSPEC=" + Bin("driver_recorder"));
        }
        DriverResult run;
        run.result = harness::RunTool(argv, "", env, dir.path());
        run.commands = RecordedCommands(dir.Read("record.log"));
        return run;
    }

    // The report line for `text`, with its line ends, and nothing after it.
    static bool EndsWithReport(const std::string& out, const std::string& text) {
        // `text` goes into the pattern unescaped, so it must hold no regex metacharacters. The
        // leading line end makes the report start a line of its own, and the closing anchor
        // rejects output that goes on after it, such as a key prompt.
        std::regex report("\r\n" + text + " in module TARNWELD at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$");
        return std::regex_search(out, report);
    }

    harness::ScratchDir dir;
};

// One archiver key with the function that builds its expected lines. A plain function pointer is
// enough because the lambdas in the table capture nothing. `d` is today's date as used in file
// names, `r` the redirection text, empty in normal mode.
struct KeyCase {
    const char* archiver;
    std::vector<std::string> (*expected)(const std::string& d, const std::string& r);
};

// With key NONE the date is the target's base name and the configured copy name does not appear.
// The seven leading blanks belong to the expected text, since the comparison is exact.
std::vector<std::string> DatedCopies(const std::string& d, const std::string& r) {
    return {"       tesslan C:\\DATA\\USERS C:\\BACKUP\\" + d + ".usr" + r,
            "       tesslan C:\\DATA\\USERS.inf C:\\BACKUP\\" + d + ".inf" + r,
            "       tesslan C:\\DATA\\USERS.ibk C:\\BACKUP\\" + d + ".ibk" + r};
}

// Three rounds of copy, archive and delete, for the plain name, .inf and .ibk. `front` is the
// archive command up to and including the blank before the source name. The second and third copy
// lines end in a blank of their own, so in quiet mode two blanks stand before the ">".
std::vector<std::string> Archived(const std::string& front, const std::string& r) {
    return {"tesslan C:\\DATA\\USERS C:\\BACKUP\\USERS" + r,
            front + "C:\\BACKUP\\USERS" + r,
            "del C:\\BACKUP\\USERS" + r,
            "tesslan C:\\DATA\\USERS.inf C:\\BACKUP\\USERS.inf " + r,
            front + "C:\\BACKUP\\USERS.inf" + r,
            "del C:\\BACKUP\\USERS.inf" + r,
            "tesslan C:\\DATA\\USERS.ibk C:\\BACKUP\\USERS.ibk " + r,
            front + "C:\\BACKUP\\USERS.ibk" + r,
            "del C:\\BACKUP\\USERS.ibk" + r};
}

// Without a known archiver the three archive steps run nothing.
std::vector<std::string> NotArchived(const std::string&, const std::string& r) {
    // Indexes 1, 4 and 7 are the archive lines. `front` occurs in those alone, so an empty one
    // leaves no trace in the six lines kept.
    std::vector<std::string> all = Archived("", r);
    return {all[0], all[2], all[3], all[5], all[6], all[8]};
}

TEST_F(DriverRun, EveryKeyInBothModesRunsExactlyItsCommandLines) {
    // The last three keys show that the comparison is exact: an empty key, a lower-case one and
    // one with a trailing tab are all unknown, even though two of them resemble ZIP.
    const KeyCase cases[] = {
        {"NONE", DatedCopies},
        {"ZIP",
         [](const std::string& d, const std::string& r) { return Archived("pkzip -ex C:\\BACKUP\\" + d + " ", r); }},
        {"ARJ", [](const std::string& d, const std::string& r) { return Archived("arj a C:\\BACKUP\\" + d + " ", r); }},
        {"PAK", [](const std::string& d, const std::string& r) { return Archived("pak a C:\\BACKUP\\" + d + " ", r); }},
        {"", NotArchived},
        {"zip", NotArchived},
        {"ZIP\t", NotArchived},
    };
    for (const KeyCase& c : cases) {
        for (bool quiet : {false, true}) {
            // Both loops share one set of checks, so the trace is what tells a failing key and
            // mode apart.
            SCOPED_TRACE(std::string("key '") + c.archiver + (quiet ? "' quiet" : "' normal"));
            dir.Write("record.log", "");
            dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", c.archiver));
            DriverResult run = RunDriver(quiet ? std::vector<std::string>{"nodisplay"} : std::vector<std::string>{});
            EXPECT_EQ(run.result.exit_code, 0);
            // Whole vectors are compared, so a missing, extra or reordered command fails as well
            // as a changed one. Quiet mode must add the redirection to each line, deletes
            // included.
            EXPECT_EQ(run.commands, c.expected(Today(), quiet ? " > nul " : ""));
        }
    }
}

// An unknown key is not a stop: the run names each of the three files it did not archive and still
// reaches its closing message.
TEST_F(DriverRun, UnknownArchiverSaysWhatWasNotArchived) {
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", ""));
    DriverResult run = RunDriver({});
    const std::string& out = run.result.out;
    EXPECT_NE(out.find("\r\n  No entry on archiver to use in config file: none, PAK,ZIP\r\n"), std::string::npos);
    EXPECT_NE(out.find("  Not archived, archiver key not recognised: C:\\BACKUP\\USERS\r\n"), std::string::npos);
    EXPECT_NE(out.find("  Not archived, archiver key not recognised: C:\\BACKUP\\USERS.inf\r\n"), std::string::npos);
    EXPECT_NE(out.find("  Not archived, archiver key not recognised: C:\\BACKUP\\USERS.ibk\r\n"), std::string::npos);
    EXPECT_NE(out.find("All user files successfully backed up"), std::string::npos);
}

TEST_F(DriverRun, NamesAreJoinedAsGivenNeverFixedUp) {
    // BackupDir lacks its final backslash and UserFile already has an extension. The expected
    // lines therefore run the date straight on to "C:\BACKUP" and put .inf behind .DAT instead of
    // replacing it.
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP", "C:\\DATA\\USERS.DAT", "USERS.BAK", "NONE"));
    DriverResult dated = RunDriver({});
    std::string d = Today();
    EXPECT_EQ(dated.commands,
              (std::vector<std::string>{"       tesslan C:\\DATA\\USERS.DAT C:\\BACKUP" + d + ".usr",
                                        "       tesslan C:\\DATA\\USERS.DAT.inf C:\\BACKUP" + d + ".inf",
                                        "       tesslan C:\\DATA\\USERS.DAT.ibk C:\\BACKUP" + d + ".ibk"}));

    dir.Write("record.log", "");
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS.BAK", "ZIP"));
    DriverResult archived = RunDriver({});
    // A fatal check, because the lines below index into the vector and a shorter one would be read
    // out of bounds.
    ASSERT_EQ(archived.commands.size(), 9u);
    // Index 1 is the first archive step, 5 the second delete and 6 the third copy. Between them
    // they show the copy name's own .BAK kept in all three kinds of command.
    EXPECT_EQ(archived.commands[1], "pkzip -ex C:\\BACKUP\\" + d + " C:\\BACKUP\\USERS.BAK");
    EXPECT_EQ(archived.commands[5], "del C:\\BACKUP\\USERS.BAK.inf");
    EXPECT_EQ(archived.commands[6], "tesslan C:\\DATA\\USERS.ibk C:\\BACKUP\\USERS.BAK.ibk ");
}

TEST_F(DriverRun, CommandTextsPassUnchanged) {
    // Quotes keep blanks, commas and control bytes; the interpreter gets them
    // as they are, each path that holds a blank between quotes.
    dir.Write("tarnweld.cfg", "\"C:\\MY DIR\\\"\r\n\"  a,b\tc  \"\r\nUSERS\r\nNONE\r\n");
    DriverResult run = RunDriver({});
    ASSERT_EQ(run.commands.size(), 3u);
    // The two blanks at each end, the comma and the tab are still part of the name. The quotes
    // seen here are the ones put round a path for the interpreter, not those of the configuration,
    // which are gone once the value is read.
    EXPECT_EQ(run.commands[0], "       tesslan \"  a,b\tc  \" \"C:\\MY DIR\\" + Today() + ".usr\"");
}

// A path that holds a blank goes between double quotes, the rest of the
// line as without blanks.
TEST_F(DriverRun, PathsWithBlanksAreQuoted) {
    const std::string d = Today();
    // The archive name and the file name are quoted separately, and the blank that ends the second
    // and third copy lines stays outside the quotes.
    const struct {
        const char* archiver;
        std::vector<std::string> lines;  // without the redirection
    } cases[] = {
        {"NONE",
         {"       tesslan \"C:\\MY DATA\\USERS\" \"C:\\MY BAK\\" + d + ".usr\"",
          "       tesslan \"C:\\MY DATA\\USERS.inf\" \"C:\\MY BAK\\" + d + ".inf\"",
          "       tesslan \"C:\\MY DATA\\USERS.ibk\" \"C:\\MY BAK\\" + d + ".ibk\""}},
        {"ZIP",
         {"tesslan \"C:\\MY DATA\\USERS\" \"C:\\MY BAK\\USERS\"",
          "pkzip -ex \"C:\\MY BAK\\" + d + "\" \"C:\\MY BAK\\USERS\"", "del \"C:\\MY BAK\\USERS\"",
          "tesslan \"C:\\MY DATA\\USERS.inf\" \"C:\\MY BAK\\USERS.inf\" ",
          "pkzip -ex \"C:\\MY BAK\\" + d + "\" \"C:\\MY BAK\\USERS.inf\"", "del \"C:\\MY BAK\\USERS.inf\"",
          "tesslan \"C:\\MY DATA\\USERS.ibk\" \"C:\\MY BAK\\USERS.ibk\" ",
          "pkzip -ex \"C:\\MY BAK\\" + d + "\" \"C:\\MY BAK\\USERS.ibk\"", "del \"C:\\MY BAK\\USERS.ibk\""}},
    };
    for (const auto& c : cases) {
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(c.archiver) + (quiet ? " quiet" : " normal"));
            dir.Write("record.log", "");
            dir.Write("tarnweld.cfg", ConfigLines("C:\\MY BAK\\", "C:\\MY DATA\\USERS", "USERS", c.archiver));
            DriverResult run = RunDriver(quiet ? std::vector<std::string>{"nodisplay"} : std::vector<std::string>{});
            std::vector<std::string> want = c.lines;
            // The redirection follows the closing quote; inside the quotes it would be part of the
            // file name.
            for (std::string& line : want) line += quiet ? " > nul " : "";
            EXPECT_EQ(run.commands, want);
        }
    }
    // Only the path with a blank is quoted.
    dir.Write("record.log", "");
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BAK\\", "C:\\MY DATA\\USERS", "USERS", "ARJ"));
    // BackupDir has no blank here, so one copy line mixes a quoted source with a bare target, and
    // the archive line has no quotes at all.
    DriverResult run = RunDriver({});
    ASSERT_EQ(run.commands.size(), 9u);
    EXPECT_EQ(run.commands[0], "tesslan \"C:\\MY DATA\\USERS\" C:\\BAK\\USERS");
    EXPECT_EQ(run.commands[1], "arj a C:\\BAK\\" + d + " C:\\BAK\\USERS");
}

// A path the interpreter would read as more than one literal name (a
// redirection, a wildcard, a tab) goes between quotes too; a value that
// holds a double quote cannot be named, and stops the driver at the first
// line that holds it, before anything of that line runs.
TEST_F(DriverRun, PathsTheInterpreterWouldReadOtherwiseAreQuoted) {
    const std::string d = Today();
    // None of these names holds a blank, so the quotes can come only from the special character in
    // them.
    for (const char* name : {"A>B", "A<B", "A|B", "A*B", "A?B", "A\tB", "A>>B"}) {
        SCOPED_TRACE(name);
        dir.Write("record.log", "");
        dir.Write("tarnweld.cfg", ConfigLines("C:\\BAK\\", std::string("C:\\D\\") + name, "U", "NONE"));
        // Quiet mode puts a real redirection on the same line as a name that may itself hold ">",
        // so the expected text shows one inside the quotes and the other outside.
        DriverResult run = RunDriver({"nodisplay"});
        ASSERT_EQ(run.commands.size(), 3u);
        EXPECT_EQ(run.commands[1],
                  "       tesslan \"C:\\D\\" + std::string(name) + ".inf\" C:\\BAK\\" + d + ".inf > nul ");
    }
    // The quote character sits in turn in the user file, the backup folder and the copy name. Each
    // of these values is used by the first command of its run, which is why no command at all is
    // expected.
    const struct {
        std::string backup, user, copy, archiver;
    } quoted[] = {
        {"C:\\BAK\\", "C:\\D\\A\"B", "U", "NONE"},
        {"C:\\BAK\\", "C:\\D\\A\"B", "U", "ZIP"},
        {"C:\\B\"K\\", "C:\\D\\U", "U", "ZIP"},
        {"C:\\BAK\\", "C:\\D\\U", "U\"", "ARJ"},
    };
    for (const auto& c : quoted) {
        SCOPED_TRACE(c.backup + " " + c.user + " " + c.copy + " " + c.archiver);
        dir.Write("record.log", "");
        dir.Write("tarnweld.cfg", ConfigLines(c.backup, c.user, c.copy, c.archiver));
        DriverResult run = RunDriver({});
        EXPECT_TRUE(run.commands.empty());
        EXPECT_TRUE(EndsWithReport(run.result.out, "Illegal function call")) << run.result.out;
    }
}

// The quotes count toward the limit: a line of 124 characters without them
// is too long with them.
TEST_F(DriverRun, QuotesCountTowardTheLengthLimit) {
    const std::string backup = "C:\\B\\";
    for (const bool blank : {false, true}) {
        SCOPED_TRACE(blank ? "blank" : "no blank");
        dir.Write("record.log", "");
        // 124 - 32 - 5 gives 87 characters, so the unquoted second copy line is exactly 124 long.
        std::string user(124 - 32 - backup.size(), 'U');
        // Replacing a character keeps the length at 87, so the two added quotes are the whole
        // difference. The first line grows from 120 to 122 and still runs; the second grows from
        // 124 to 126 and stops the driver.
        if (blank) user[3] = ' ';
        dir.Write("tarnweld.cfg", ConfigLines(backup, user, "X", "NONE"));
        DriverResult run = RunDriver({});
        EXPECT_EQ(run.commands.size(), blank ? 1u : 3u);
        EXPECT_EQ(EndsWithReport(run.result.out, "Illegal function call"), blank) << run.result.out;
    }
}

TEST_F(DriverRun, CommandLengthLimitIs124) {
    // The second dated copy line is 32 characters plus UserFile and BackupDir.
    const std::string backup = "C:\\B\\";
    for (std::size_t length : {std::size_t{124}, std::size_t{125}}) {
        SCOPED_TRACE(length);
        dir.Write("record.log", "");
        // 87 characters for the longest line that passes, 88 for the first that does not.
        std::string user(length - 32 - backup.size(), 'U');
        dir.Write("tarnweld.cfg", ConfigLines(backup, user, "X", "NONE"));
        DriverResult run = RunDriver({});
        EXPECT_EQ(run.result.exit_code, 0);
        if (length == 124) {
            ASSERT_EQ(run.commands.size(), 3u);
            // Ties the constant 32 to the real text: if the fixed part of the command changed,
            // this would fail instead of the test quietly missing the boundary.
            EXPECT_EQ(run.commands[1].size(), 124u);
            EXPECT_EQ(run.result.out.find("Illegal"), std::string::npos);
        } else {
            // With 88 characters the first line is 28 + 88 + 5 = 121 long and fits; the second has
            // .inf on the user file as well and reaches 125.
            EXPECT_EQ(run.commands.size(), 1u) << "the first copy ran, the second did not";
            EXPECT_TRUE(EndsWithReport(run.result.out, "Illegal function call")) << run.result.out;
            // The success line for the second copy must not appear once its command was refused.
            EXPECT_EQ(run.result.out.find("Copied user file .inf"), std::string::npos);
        }
    }
}

TEST_F(DriverRun, LongBackupDirStopsAtTheSecondArchiveStep) {
    // Step 2 is 19 + 2 * 50 + 2 = 121 characters, step 5 the same plus 4: 125.
    std::string backup = "C:\\" + std::string(46, 'B') + "\\";
    ASSERT_EQ(backup.size(), 50u);
    dir.Write("tarnweld.cfg", ConfigLines(backup, "C:\\U", "CN", "ZIP"));
    DriverResult run = RunDriver({});
    ASSERT_EQ(run.commands.size(), 4u) << "steps 1 to 4 ran";
    // The fourth command is the second copy. The archive step after it would be the 125-character
    // line.
    EXPECT_EQ(run.commands[3], "tesslan C:\\U.inf " + backup + "CN.inf ");
    EXPECT_TRUE(EndsWithReport(run.result.out, "Illegal function call")) << run.result.out;
    EXPECT_EQ(run.result.exit_code, 0);
}

// A stop names the step that ran into it: the first and second dated copy,
// the first and second archive step each report a place of their own.
TEST_F(DriverRun, EachStepStopsAtAPlaceOfItsOwn) {
    // `ran` is the number of commands recorded before the stop, which shows that the intended step
    // was the one that failed.
    struct Case {
        std::string backup, user, archiver;
        std::size_t ran;
    };
    const std::string wide_user(125 - 28 - 5, 'U');  // the first copy line is 125 long
    // Each case makes one step 125 long. The full 92-character name does it in the first copy; cut
    // to 88, the first copy is 121 and the second 125. A 52-character folder gives 10 + 52 + 8 + 1
    // + 52 + 2 = 125 in the first archive step; with 50 that step is 121 and the second archive
    // step 125.
    const Case cases[] = {
        {"C:\\B\\", wide_user, "NONE", 0},
        {"C:\\B\\", wide_user.substr(4), "NONE", 1},
        {"C:\\" + std::string(48, 'B') + "\\", "C:\\U", "ZIP", 1},
        {"C:\\" + std::string(46, 'B') + "\\", "C:\\U", "ZIP", 4},
    };
    std::set<std::string> places;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archiver + " " + std::to_string(c.backup.size()) + " " + std::to_string(c.user.size()));
        dir.Write("record.log", "");
        dir.Write("tarnweld.cfg", ConfigLines(c.backup, c.user, "CN", c.archiver));
        DriverResult run = RunDriver({});
        ASSERT_EQ(run.commands.size(), c.ran);
        ASSERT_TRUE(EndsWithReport(run.result.out, "Illegal function call")) << run.result.out;
        // The last 11 characters are the address, four digits, a colon and four digits, plus the
        // line end. The message text is the same in all cases, so the address alone can differ.
        places.insert(run.result.out.substr(run.result.out.size() - 11));
    }
    // A set drops duplicates, so two steps that report the same address make it smaller than the
    // table.
    EXPECT_EQ(places.size(), std::size(cases));
}

TEST_F(DriverRun, InterpreterComesFromTheFirstExactComspecEntry) {
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", "NONE"));

    // A DOS path is translated onto the host.
    std::string dos_path = "C:" + Bin("driver_recorder");
    for (char& c : dos_path) {
        c = c == '/' ? '\\' : c;
    }
    DriverResult dos = RunDriver({}, {"COMSPEC=" + dos_path});
    EXPECT_EQ(dos.commands.size(), 3u);

    dir.Write("record.log", "");
    // An interpreter that cannot be started ends in the same report as a command that is too long,
    // and no success line is printed.
    DriverResult missing = RunDriver({}, {"COMSPEC=" + dir.Path("no-such-shell")});
    EXPECT_TRUE(missing.commands.empty());
    EXPECT_TRUE(EndsWithReport(missing.result.out, "Illegal function call")) << missing.result.out;
    EXPECT_EQ(missing.result.out.find("Copied user file"), std::string::npos);
    EXPECT_EQ(missing.result.exit_code, 0);

    // A relative COMSPEC never names the working directory, where anybody
    // sharing the folder could have put a program: a bare name is looked
    // for in PATH, any other relative path cannot be started.
    std::filesystem::copy_file(Bin("driver_recorder"), dir.Path("shell"));
    std::filesystem::create_directories(dir.Path("sub"));
    std::filesystem::copy_file(Bin("driver_recorder"), dir.Path("sub/shell"));
    for (const char* relative : {"shell", "sub\\shell", "C:shell", ".\\shell"}) {
        SCOPED_TRACE(relative);
        dir.Write("record.log", "");
        // PATH is set to folders outside the scratch folder, so the bare name "shell" is not meant
        // to be found there either.
        DriverResult run = RunDriver({}, {std::string("COMSPEC=") + relative, "PATH=/usr/bin:/bin"});
        EXPECT_TRUE(run.commands.empty());
        EXPECT_TRUE(EndsWithReport(run.result.out, "Illegal function call")) << run.result.out;
    }
    dir.Write("record.log", "");
    // The counterpart: the same bare name does run once its folder is listed in PATH.
    DriverResult in_path = RunDriver({}, {"COMSPEC=shell", "PATH=/usr/bin:" + dir.Path("sub")});
    EXPECT_EQ(in_path.commands.size(), 3u);

    // A lower-case entry is someone else's variable: the recorder it names is never run.
    dir.Write("record.log", "");
    std::vector<std::string> argv = {Bin("tarnweld")};
    std::vector<std::string> env = harness::BuildEnvironment(
        {"comspec=" + Bin("driver_recorder"), "DRIVER_RECORD_LOG=" + dir.Path("record.log")}, {"COMSPEC"});
    // RunDriver is bypassed because it would add an upper-case COMSPEC. `env -i` starts from an
    // empty environment, so the driver sees just the entries passed as arguments.
    std::vector<std::string> env_args = {"/usr/bin/env", "-i"};
    env_args.insert(env_args.end(), env.begin(), env.end());
    env_args.push_back(Bin("tarnweld"));
    harness::ToolResult lower = harness::RunTool(env_args, "", {}, dir.path());
    EXPECT_EQ(lower.exit_code, 0);
    EXPECT_TRUE(dir.Read("record.log").empty());
}

// `content` is a std::string because one case consists of NUL bytes, which would end a C string at
// once.
struct ConfigFailureCase {
    const char* name;
    std::string content;
    const char* report;
};

TEST_F(DriverRun, BadConfigurationGivesAReportAndExitCode0) {
    using std::string_literals::operator""s;
    // The first four run out of input before a fourth value is complete: a bare line feed does not
    // end a value, and a 0x1A byte ends the file even with text behind it. The huge value is read
    // whole and fails later, when the first command is too long.
    const ConfigFailureCase cases[] = {
        {"short", "C:\\B\\\r\nC:\\U\r\n", "Input past end of file"},
        {"line feeds only", "C:\\B\\\nC:\\U\nX\nNONE\n", "Input past end of file"},
        {"ctrl-z", "C:\\B\\\r\nC:\\U\r\nX\r\n\x1aNONE\r\n", "Input past end of file"},
        {"nul bytes", std::string(64, '\0'), "Input past end of file"},
        {"huge value", std::string(1 << 20, 'v') + "\r\nU\r\nX\r\nNONE\r\n", "Illegal function call"},
    };
    for (const ConfigFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("record.log", "");
        dir.Write("tarnweld.cfg", c.content);
        DriverResult run = RunDriver({});
        EXPECT_EQ(run.result.exit_code, 0);
        EXPECT_TRUE(run.commands.empty());
        // The output is cut to 400 characters in the failure message, in case a megabyte value was
        // echoed.
        EXPECT_TRUE(EndsWithReport(run.result.out, c.report)) << run.result.out.substr(0, 400);
        EXPECT_EQ(run.result.out.find("Hit any key"), std::string::npos);
    }
}

TEST_F(DriverRun, BinaryJunkNeverCrashesTheDriver) {
    std::string junk;
    // 7919 is odd, so any 256 steps in a row give every byte value once; 3000 steps bring in
    // quotes, line ends, NUL and 0x1A. The formula makes the bytes the same on each run.
    for (int i = 0; i < 3000; ++i) {
        junk += static_cast<char>((i * 7919 + 13) % 256);
    }
    dir.Write("tarnweld.cfg", junk);
    DriverResult run = RunDriver({});
    // Just the exit code is checked: an abnormal end would not give 0, whatever report the junk
    // leads to.
    EXPECT_EQ(run.result.exit_code, 0);
}

TEST_F(DriverRun, MissingConfigurationIsFileNotFoundAfterTheBanner) {
    DriverResult run = RunDriver({});
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_TRUE(run.commands.empty());
    const std::string banner =
        "                             Tarnweld Utility\r\n"
        "                                   v1.1\r\n"
        "                                 by Velmor\r\n"
        "\r\n\r\n\r\n";
    EXPECT_EQ(run.result.out.substr(0, banner.size()), banner);
    EXPECT_TRUE(EndsWithReport(run.result.out, "File not found")) << run.result.out;
    // The exact size rules out anything between banner and report: a line end, 14 characters of
    // message, 31 of fixed text and 9 of address, then the final line end.
    EXPECT_EQ(run.result.out.size(), banner.size() + 2 + 54 + 2) << run.result.out;
}

TEST_F(DriverRun, ConfigurationNameIsFoundWithoutRegardToCase) {
    // The name differs in case from the one used elsewhere, which matters on a host whose file
    // system tells the two apart.
    dir.Write("TarnWeld.CFG", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", "NONE"));
    DriverResult run = RunDriver({});
    EXPECT_EQ(run.commands.size(), 3u) << run.result.out;
}

// Another station holding the file so that reading is denied, or locking
// the bytes the driver reads.
TEST_F(DriverRun, HeldConfigurationIsPermissionDenied) {
    dir.Write("tarnweld.cfg", ConfigLines("C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", "NONE"));
    struct Holder {
        std::vector<std::string> args;
        const char* ready;  // what it prints once it holds the file
    };
    const Holder holders[] = {
        {{"r", "all", dir.Path("tarnweld.cfg")}, "OPEN"},
        {{"lock", "0", "10", dir.Path("tarnweld.cfg")}, "LOCKED"},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.ready);
        dir.Write("record.log", "");
        harness::Station hold(Bin("holdfile"), holder.args);
        // Waits until the other process says it holds the file. Without this the driver could
        // start first and read the file normally.
        ASSERT_EQ(hold.answer(), holder.ready);
        DriverResult run = RunDriver({});
        // Let go only after the driver has ended, so the file is held for the whole run.
        hold.Release();
        EXPECT_TRUE(run.commands.empty());
        EXPECT_TRUE(EndsWithReport(run.result.out, "Permission denied")) << run.result.out;
        EXPECT_EQ(run.result.exit_code, 0);
    }
}

// A directory or a FIFO of that name cannot be read as a file; neither is
// held by anybody.
TEST_F(DriverRun, UnreadableConfigurationIsAnAccessError) {
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "fifo" : "directory");
        // Clears what the previous pass left; mkfifo fails if the name already exists. On the
        // first pass there is nothing to remove, which is no error.
        std::filesystem::remove_all(dir.Path("tarnweld.cfg"));
        if (fifo) {
            // Nobody opens the FIFO for writing, so a plain blocking open for reading would wait
            // forever. The driver has to give its report without that.
            ASSERT_EQ(mkfifo(dir.Path("tarnweld.cfg").c_str(), 0666), 0);
        } else {
            // Writing a file below the name is what makes the name itself a directory.
            dir.Write("tarnweld.cfg/inside", "x");
        }
        DriverResult run = RunDriver({});
        EXPECT_EQ(run.result.exit_code, 0);
        EXPECT_TRUE(EndsWithReport(run.result.out, "Path/File access error")) << run.result.out;
    }
}

}  // namespace
}  // namespace tarnweld
