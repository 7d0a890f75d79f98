#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "shell_fixture.h"

namespace {

namespace fs = std::filesystem;

// The folder macro must expand to a string literal, since the path is formed by joining adjacent
// literals.
const std::string kPkzip = TARNWELD_LIBEXEC_DIR "/pkzip";
const std::string kArj = TARNWELD_LIBEXEC_DIR "/arj";

// The stand-ins' folder first in PATH: the arj stand-in must still reach the
// host's arj rather than itself.
std::vector<std::string> Env(const harness::ScratchDir& dir) {
    // getenv gives null when PATH is unset, and building a string from null is undefined, hence
    // the fallback below.
    const char* path = std::getenv("PATH");
    return {"DOS_DRIVES=C=" + dir.path(),
            std::string("PATH=") + TARNWELD_LIBEXEC_DIR + ":" + (path ? path : "/usr/bin:/bin")};
}

// A backup folder and a user file with its companion, as the driver leaves
// them before the archive step.
void MakeBackupLayout(harness::ScratchDir& dir) {
    dir.Write("data/USERS", "user records\n");
    dir.Write("data/USERS.inf", "info\n");
    fs::create_directories(dir.Path("backup"));
    // The dot in this folder's name lets NamesTheArchive tell a folder's dot from a file's
    // extension.
    fs::create_directories(dir.Path("b.d"));
}

// The -Z1 form prints bare entry names, one to a line, so callers can compare the whole text,
// order included.
std::string ZipNames(const std::string& archive) { return shelltest::Run({"/usr/bin/unzip", "-Z1", archive}).out; }

TEST(Pkzip, AddsFilesWithoutTheirDirectories) {
    harness::ScratchDir dir;
    MakeBackupLayout(dir);
    // The arguments differ in case from the files on disk: users.INF must find USERS.inf, and the
    // entry takes the disk's spelling.
    auto r =
        shelltest::Run({kPkzip, "-ex", "C:\\BACKUP\\12-21-94", "C:\\DATA\\USERS", "c:\\data\\users.INF"}, Env(dir));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ZipNames(dir.Path("backup/12-21-94.zip")), "USERS\nUSERS.inf\n");
}

TEST(Pkzip, ASecondAddReplacesTheEntryOfTheSameName) {
    harness::ScratchDir dir;
    MakeBackupLayout(dir);
    shelltest::Run({kPkzip, "-ex", "C:\\BACKUP\\DAY", "C:\\DATA\\USERS"}, Env(dir));
    dir.Write("data/USERS", "changed\n");
    // The upper-case switch must work too, or the old content would still be in the archive below.
    shelltest::Run({kPkzip, "-EX", "C:\\BACKUP\\DAY", "C:\\DATA\\USERS"}, Env(dir));
    EXPECT_EQ(ZipNames(dir.Path("backup/DAY.zip")), "USERS\n");
    auto content = shelltest::Run({"/usr/bin/unzip", "-p", dir.Path("backup/DAY.zip"), "USERS"});
    EXPECT_EQ(content.out, "changed\n");
}

TEST(Pkzip, NamesTheArchive) {
    struct Case {
        const char* archive;
        const char* made;
    };
    // A name without an extension gains .zip and one with an extension keeps it. In C:\B.D\DAY the
    // only dot belongs to the folder, so the result is b.d/DAY.zip. C:DAY has no root backslash
    // and lands in the current folder, which is why the run below passes one.
    const Case cases[] = {
        {"C:\\BACKUP\\DAY", "backup/DAY.zip"},
        {"C:\\BACKUP\\DAY.ARC", "backup/DAY.ARC"},
        {"C:\\B.D\\DAY", "b.d/DAY.zip"},
        {"C:DAY", "DAY.zip"},
    };
    for (const Case& c : cases) {
        harness::ScratchDir dir;
        MakeBackupLayout(dir);
        shelltest::Run({kPkzip, "-ex", c.archive, "C:\\DATA\\USERS"}, Env(dir), dir.path());
        EXPECT_EQ(ZipNames(dir.Path(c.made)), "USERS\n") << c.archive;
    }
}

TEST(Pkzip, RefusesOtherForms) {
    harness::ScratchDir dir;
    MakeBackupLayout(dir);
    // In turn: a wrong switch, an archive with no file to add, and no arguments at all.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-a", "C:\\BACKUP\\DAY", "C:\\DATA\\USERS"}, {"-ex", "C:\\BACKUP\\DAY"}, {}}) {
        std::vector<std::string> argv = {kPkzip};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = shelltest::Run(argv, Env(dir));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("usage: pkzip -ex"), std::string::npos);
    }
    EXPECT_FALSE(dir.Exists("backup/DAY.zip"));
}

TEST(Arj, AddsThenLists) {
    harness::ScratchDir dir;
    MakeBackupLayout(dir);
    auto add = shelltest::Run({kArj, "a", "C:\\BACKUP\\12-21-94", "C:\\DATA\\USERS"}, Env(dir));
    EXPECT_EQ(add.exit_code, 0) << add.out << add.err;
    EXPECT_TRUE(dir.Exists("backup/12-21-94.arj"));
    auto list = shelltest::Run({kArj, "l", "C:\\BACKUP\\12-21-94"}, Env(dir));
    EXPECT_EQ(list.exit_code, 0) << list.out << list.err;
    // The newline before and the space after pin the entry to a bare USERS at the start of a line;
    // a stored folder prefix would not match.
    EXPECT_NE(list.out.find("\nUSERS "), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("data"), std::string::npos) << list.out;
}

TEST(Arj, RefusesOtherCommands) {
    auto r = shelltest::Run({kArj, "x", "ARCHIVE"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("usage: arj a"), std::string::npos);
}

TEST(StandIns, LiveOutsideTheProgramFolder) {
    for (const char* name : {"pkzip", "arj", "cmdshell"}) {
        EXPECT_FALSE(fs::exists(fs::path(TARNWELD_BIN_DIR) / name)) << name;
        EXPECT_TRUE(fs::exists(fs::path(TARNWELD_LIBEXEC_DIR) / name)) << name;
    }
}

// Takes the names from arj's listing, which frames its table with two dashed lines: the first
// turns in_table on, the second turns it off, so heading and totals are skipped. Each name is cut
// at its first space, so this suits only names without spaces.
std::string ArjNames(const std::string& archive) {
    const std::string list = shelltest::Run({"/usr/bin/arj", "l", archive}).out;
    std::string names;
    std::istringstream lines(list);
    bool in_table = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("------------", 0) == 0) {
            in_table = !in_table;
            continue;
        }
        if (in_table) names += line.substr(0, line.find(' ')) + "\n";
    }
    return names;
}

// Through cmdshell a quoted name is the one file of that name, even where
// the name holds "*" or "?" (a Linux name may); unquoted, it matches by the
// DOS rules.
TEST(StandIns, AQuotedNameIsLiteralAnUnquotedOneMatches) {
    struct Case {
        const char* text;
        const char* archive;
        const char* names;
    };
    // Unquoted A*B takes all three files, while quoted "A*B" takes only a*b: quotes switch off the
    // wildcards but not the case-blind lookup. Expected names stand in byte order: * before ?
    // before x.
    const Case cases[] = {
        {"pkzip -ex C:\\B\\DAY \"C:\\D\\a*b\"", "b/DAY.zip", "a*b\n"},
        {"pkzip -ex C:\\B\\DAY \"C:\\D\\a?b\"", "b/DAY.zip", "a?b\n"},
        {"pkzip -ex C:\\B\\DAY C:\\D\\A*B", "b/DAY.zip", "a*b\na?b\naxb\n"},
        {"pkzip -ex C:\\B\\DAY \"C:\\D\\A*B\"", "b/DAY.zip", "a*b\n"},
        {"arj a C:\\B\\DAY \"C:\\D\\a*b\"", "b/DAY.arj", "a*b\n"},
        {"arj a C:\\B\\DAY C:\\D\\a?b", "b/DAY.arj", "a*b\na?b\naxb\n"},
    };
    for (const Case& c : cases) {
        harness::ScratchDir dir;
        for (const char* name : {"d/a*b", "d/axb", "d/a?b"}) dir.Write(name, name);
        fs::create_directories(dir.Path("b"));
        auto r = shelltest::RunShell(c.text, {"DOS_DRIVES=C=" + dir.path()}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << c.text << r.out << r.err;
        const std::string archive = dir.Path(c.archive);
        std::string names = fs::path(c.archive).extension() == ".zip" ? ZipNames(archive) : ArjNames(archive);
        // Sorting keeps the result independent of the order in which the files were added.
        std::vector<std::string> sorted;
        std::istringstream in(names);
        for (std::string name; std::getline(in, name);) sorted.push_back(name);
        std::sort(sorted.begin(), sorted.end());
        std::string joined;
        for (const std::string& name : sorted) joined += name + "\n";
        EXPECT_EQ(joined, c.names) << c.text;
    }
}

// An archive is a copy of what it holds: a new one gives others no more
// than its first file does, and an existing one keeps its mode.
TEST(StandIns, AnArchiveIsNoMoreOpenThanWhatItHolds) {
    struct Case {
        const char* tool;
        const char* made;
        mode_t existing;  // 0: no archive yet
        mode_t want;
    };
    // USERS has mode 0600, so a new archive must have 0600 as well. The last two rows add it to an
    // archive already at 0640, which must stay 0640.
    const Case cases[] = {
        {"pkzip -ex", "b/DAY.zip", 0, 0600},
        {"arj a", "b/DAY.arj", 0, 0600},
        {"pkzip -ex", "b/DAY.zip", 0640, 0640},
        {"arj a", "b/DAY.arj", 0640, 0640},
    };
    for (const Case& c : cases) {
        harness::ScratchDir dir;
        dir.Write("d/USERS", "private");
        // An explicit chmod sets the exact mode whatever the umask.
        chmod(dir.Path("d/USERS").c_str(), 0600);
        dir.Write("d/OTHER", "other");
        chmod(dir.Path("d/OTHER").c_str(), 0644);
        fs::create_directories(dir.Path("b"));
        const std::string env = "DOS_DRIVES=C=" + dir.path();
        // The earlier archive is made from OTHER, then given its mode by hand, so the second run
        // adds to a real archive.
        if (c.existing != 0) {
            shelltest::RunShell(std::string(c.tool) + " C:\\B\\DAY C:\\D\\OTHER", {env}, dir.path());
            chmod(dir.Path(c.made).c_str(), c.existing);
        }
        shelltest::RunShell(std::string(c.tool) + " C:\\B\\DAY C:\\D\\USERS", {env}, dir.path());
        struct stat st {};
        ASSERT_EQ(stat(dir.Path(c.made).c_str(), &st), 0) << c.tool;
        // The mask drops the file type bits. A failure prints modes in decimal: 0600 as 384, 0640
        // as 416.
        EXPECT_EQ(st.st_mode & 0777, c.want) << c.tool << " over " << c.existing;
    }
}

// The driver's own archive command lines, through cmdshell, which finds the
// stand-ins in its libexec folder with no PATH change.
TEST(StandIns, CmdShellRunsTheDriversArchiveLines) {
    struct Case {
        const char* text;
        const char* made;
    };
    const Case cases[] = {
        {"pkzip -ex C:\\BACKUP\\12-21-94 C:\\DATA\\USERS > nul ", "backup/12-21-94.zip"},
        {"arj a C:\\BACKUP\\12-21-94 C:\\DATA\\USERS > nul ", "backup/12-21-94.arj"},
    };
    for (const Case& c : cases) {
        harness::ScratchDir dir;
        MakeBackupLayout(dir);
        auto r = shelltest::RunShell(c.text, {"DOS_DRIVES=C=" + dir.path()}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << c.text << r.out << r.err;
        // Empty output shows that "> nul" took effect, even with the trailing space.
        EXPECT_EQ(r.out, "") << c.text;
        EXPECT_TRUE(dir.Exists(c.made)) << c.text;
    }
}

}  // namespace
