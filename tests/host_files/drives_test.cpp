// Drive letters and the translation of DOS paths to host paths.
#include "host/drives.h"
#include "host/dosfs.h"
#include "host/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "scratch.h"

namespace {

namespace drives = host::drives;

class DrivesTest : public Scratch {};

TEST_F(DrivesTest, ParsesTheMappingAndIgnoresBadEntries) {
    MapDrives("d=" + dir_ + "/;Q;;1=/x;e=relative;=/y;F=/no/such/dir;a=/mnt/a;A=/mnt/b");
    struct Expect {
        char letter;
        std::string root;
    };
    const Expect expected[] = {
        {'C', "/"}, {'c', "/"}, {'D', dir_}, {'d', dir_}, {'E', ""}, {'Q', ""},
        {'F', "/no/such/dir"}, {'A', "/mnt/b"}, {'B', ""}, {'1', ""},
    };
    for (const Expect& e : expected) EXPECT_EQ(drives::DriveRoot(e.letter), e.root) << e.letter;
}

struct Naming {
    const char* drives;  // DOS_DRIVES, with @ for the scratch directory
    const char* cwd;     // working directory below the scratch directory
    const char* name;    // DOS name, with @ for the scratch directory
};

// Every row names the scratch directory's file X.
const Naming kNamings[] = {
    {"", "", "@/X"},
    {"", "", "@\\X"},
    {"", "", "C:@\\X"},
    {"", "", "X"},
    {"", "", "x"},
    {"", "sub", "..\\X"},
    {"", "sub", "C:..\\X"},
    {"", "sub", "..\\sub\\.\\..\\X"},
    {"d=@", "", "D:\\X"},
    {"d=@", "", "\\X"},
    {"d=@", "", "X"},
    {"d=@", "sub", "..\\X"},
    {"d=@", "sub", "..\\..\\..\\X"},  // never above the drive's root
    {"d=@", "sub", "\\sub\\..\\X"},
    {"d=@", "", "D:\\..\\X"},
    {"d=@", "", "D:X"},
    {"d=@", "", "D:\\X   "},
    {"d=@", "", "D:\\SUB  \\..\\X"},
    {"d=@;c=@/sub", "", "D:/X"},
    {"C=@", "", "C:\\X"},
    {"C=@", "sub", "\\X"},
    {"c=@/sub", "", "X"},         // working directory on no drive: relative to it
    {"c=@/sub", "", "sub\\..\\X"},
};

std::string Fill(const char* text, const std::string& dir) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '@') out += dir;
        else out += *p;
    }
    return out;
}

TEST_F(DrivesTest, ManyNamesForOneFile) {
    Put("X", "x");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0777), 0);
    for (const Naming& n : kNamings) {
        MapDrives(Fill(n.drives, dir_));
        ChangeDir(dir_ + "/" + n.cwd);
        auto host = drives::ToHost(Fill(n.name, dir_));
        ASSERT_TRUE(host.ok()) << n.name << " with " << n.drives;
        EXPECT_EQ(host.value.path, Path("X")) << n.name << " with " << n.drives << " in " << n.cwd;
        EXPECT_TRUE(host.value.parent_exists);
    }
}

TEST_F(DrivesTest, CurrentDriveIsTheLongestPrefixOnAPartBoundary) {
    // F's directory is a longer prefix of the text, but not of the parts.
    MapDrives("d=" + dir_ + ";e=" + dir_ + "/sub;f=" + dir_ + "/sub/dee");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(Path("sub/deeper").c_str(), 0777), 0);
    ChangeDir(Path("sub/deeper"));
    EXPECT_EQ(drives::CurrentDrive(), 'E');
    EXPECT_EQ(drives::ToHost("Y").value.path, Path("sub/deeper/Y"));
    EXPECT_EQ(drives::ToHost("D:Y").value.path, Path("Y"));  // other drives start at their root
    ChangeDir(dir_);
    EXPECT_EQ(drives::CurrentDrive(), 'D');
}

TEST_F(DrivesTest, CaseInsensitiveLookupTakesTheFirstInByteOrder) {
    Put("abc", "");
    Put("ABC", "");
    Put("Mixed.Txt", "");
    ASSERT_EQ(mkdir(Path("Dir").c_str(), 0777), 0);
    Put("Dir/Inner", "");
    EXPECT_EQ(drives::ToHost(Path("abc")).value.path, Path("abc"));  // exact first
    EXPECT_EQ(drives::ToHost(Path("Abc")).value.path, Path("ABC"));
    EXPECT_EQ(drives::ToHost(Path("MIXED.TXT")).value.path, Path("Mixed.Txt"));
    EXPECT_EQ(drives::ToHost(Path("DIR\\INNER")).value.path, Path("Dir/Inner"));
}

TEST_F(DrivesTest, MissingPartsKeepTheirCase) {
    auto file = drives::ToHost(Path("NewFile.TXT"));
    EXPECT_EQ(file.value.path, Path("NewFile.TXT"));
    EXPECT_TRUE(file.value.parent_exists);
    auto deep = drives::ToHost(Path("NoDir\\Inner.TXT"));
    EXPECT_EQ(deep.value.path, Path("NoDir/Inner.TXT"));
    EXPECT_FALSE(deep.value.parent_exists);
}

TEST_F(DrivesTest, NamesAreCutOnlyAtANul) {
    std::string with_nul = Path("abc") + std::string("\0def", 4);
    EXPECT_EQ(drives::ToHost(with_nul).value.path, Path("abc"));
    std::string long_name(100, 'n');
    EXPECT_EQ(drives::ToHost(Path(long_name)).value.path, Path(long_name));
}

TEST_F(DrivesTest, NamesTooLongForTheHost) {
    auto part = drives::ToHost(Path(std::string(NAME_MAX + 1, 'n')));
    EXPECT_EQ(part.error.dos, 3);
    std::string path = dir_;
    while (path.size() < PATH_MAX) path += "/" + std::string(200, 'p');
    EXPECT_EQ(drives::ToHost(path).error.dos, 3);
}

// A working directory removed under the program must not turn relative
// names into names in "/": that would read another file of the same name.
TEST_F(DrivesTest, RemovedWorkingDirectoryNeverMeansTheRoot) {
    mkdir(Path("gone").c_str(), 0755);
    ChangeDir(Path("gone"));
    rmdir(Path("gone").c_str());
    MapDrives("");
    auto r = drives::ToHost("tarnweld.cfg");
    ASSERT_TRUE(r.ok());
    EXPECT_NE(r.value.path, "/tarnweld.cfg");
    struct stat st;
    EXPECT_NE(stat(r.value.path.c_str(), &st), 0);
}

// Case-insensitive lookups remember what they read, yet a name that appears
// by any other road is still found at once.
TEST_F(DrivesTest, CaseInsensitiveLookupSeesNewNamesAtOnce) {
    MapDrives("");
    EXPECT_EQ(drives::ToHost(dir_ + "/README").value.path, dir_ + "/README");
    Put("readme", "x");
    EXPECT_EQ(drives::ToHost(dir_ + "/README").value.path, dir_ + "/readme");
    unlink(Path("readme").c_str());
    Put("ReadMe", "y");
    EXPECT_EQ(drives::ToHost(dir_ + "/README").value.path, dir_ + "/ReadMe");
}

// Creating many new files in one directory must not read the directory once
// per file: that made copies into large directories quadratic.
int g_opendirs = 0;
DIR* CountingOpendir(const char* path) {
    ++g_opendirs;
    return opendir(path);
}

TEST_F(DrivesTest, NewFilesInOneDirectoryDoNotRereadIt) {
    MapDrives("");
    Put("old", "");
    struct timespec old_time[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    utimensat(AT_FDCWD, dir_.c_str(), old_time, 0);
    g_opendirs = 0;
    host::Sys().opendir = CountingOpendir;
    for (int i = 0; i < 200; ++i) {
        std::string name = dir_ + "/NEW" + std::to_string(i);
        ASSERT_FALSE(drives::ToHost(name).value.path.empty());
        auto fd = host::dosfs::Create(name);
        ASSERT_TRUE(fd.ok());
        host::dosfs::Close(fd.value);
    }
    host::ResetSysCalls();
    EXPECT_LT(g_opendirs, 10);
    EXPECT_EQ(drives::ToHost(dir_ + "/new7").value.path, dir_ + "/NEW7");
}

TEST_F(DrivesTest, UnmappedDrive) {
    auto r = drives::ToHost("Q:\\X");
    EXPECT_EQ(r.error.dos, 15);
    EXPECT_STREQ(r.error.call, "drive");
}

}  // namespace
