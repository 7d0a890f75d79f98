#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kPkzip = TARNWELD_LIBEXEC_DIR "/pkzip";
const std::string kArj = TARNWELD_LIBEXEC_DIR "/arj";

// The stand-ins' folder first in PATH: the arj stand-in must still reach the
// host's arj rather than itself.
std::vector<std::string> Env(const harness::ScratchDir& dir) {
    // PATH may be unset, and building a std::string from a null pointer is undefined, so a plain
    // system path stands in for it.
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
    // The folder itself has a dot in its name: C:\B.D\DAY must still become b.d/DAY.zip, so a dot
    // in a folder does not count as an extension.
    fs::create_directories(dir.Path("b.d"));
}

// -Z1 prints bare entry names, one to a line, so a stored folder would show up as data/USERS and
// fail the comparison.
std::string ZipNames(const std::string& archive) { return shelltest::Run({"/usr/bin/unzip", "-Z1", archive}).out; }

TEST(Pkzip, AddsFilesWithoutTheirDirectories) {
    harness::ScratchDir dir;
    MakeBackupLayout(dir);
    // The case given differs from the disk: users.INF is the file USERS.inf, and the entry takes
    // the spelling on disk.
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
    // The same entry name must be replaced, not added twice. The capital -EX also shows that the
    // option's case does not matter.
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
    // DAY has no extension and gains .zip, while DAY.ARC keeps its own.
    const Case cases[] = {
        {"C:\\BACKUP\\DAY", "backup/DAY.zip"},
        {"C:\\BACKUP\\DAY.ARC", "backup/DAY.ARC"},
        {"C:\\B.D\\DAY", "b.d/DAY.zip"},
        {"C:DAY", "DAY.zip"},
    };
    for (const Case& c : cases) {
        harness::ScratchDir dir;
        MakeBackupLayout(dir);
        // The working folder is also the root of C:, so the drive-relative C:DAY is expected at
        // its top.
        shelltest::Run({kPkzip, "-ex", c.archive, "C:\\DATA\\USERS"}, Env(dir), dir.path());
        EXPECT_EQ(ZipNames(dir.Path(c.made)), "USERS\n") << c.archive;
    }
}

TEST(Pkzip, RefusesOtherForms) {
    harness::ScratchDir dir;
    MakeBackupLayout(dir);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-a", "C:\\BACKUP\\DAY", "C:\\DATA\\USERS"}, {"-ex", "C:\\BACKUP\\DAY"}, {}}) {
        std::vector<std::string> argv = {kPkzip};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = shelltest::Run(argv, Env(dir));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("usage: pkzip -ex"), std::string::npos);
    }
    // None of the three refused forms may have left this archive behind.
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
    // The name has to start a line and be followed by a blank, so an entry stored as data/USERS
    // would not match.
    EXPECT_NE(list.out.find("\nUSERS "), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("data"), std::string::npos) << list.out;
}

TEST(Arj, RefusesOtherCommands) {
    auto r = shelltest::Run({kArj, "x", "ARCHIVE"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("usage: arj a"), std::string::npos);
}

TEST(StandIns, LiveOutsideTheProgramFolder) {
    for (const char* name : {"pkzip", "arj"}) {
        EXPECT_FALSE(fs::exists(fs::path(TARNWELD_BIN_DIR) / name)) << name;
        // Without this half, the check above would also pass for programs that were never built.
        EXPECT_TRUE(fs::exists(fs::path(TARNWELD_LIBEXEC_DIR) / name)) << name;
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
        // The archiver's own output goes to nul, so text here would point to a message from
        // cmdshell, such as the one for a command it cannot find.
        EXPECT_EQ(r.out, "") << c.text;
        EXPECT_TRUE(dir.Exists(c.made)) << c.text;
    }
}

}  // namespace
