// The DOS-name file services: reads and writes, names, search, directory
// and drive tests, modification times.
#include "host/dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "host/drives.h"
#include "host/sys.h"
#include "scratch.h"

namespace {

using host::dosfs::Access;
using host::dosfs::Share;
namespace dosfs = host::dosfs;

class DosfsTest : public Scratch {};

int DosOf(const host::Result<int>& r) { return r.ok() ? 0 : r.error.dos; }

TEST_F(DosfsTest, ReadGivesShortCountsAtTheEnd) {
    Put("f.dat", std::string(10000, 'r'));
    auto fd = dosfs::Open(Path("f.dat"), Access::Read, Share::DenyNone);
    ASSERT_TRUE(fd.ok());
    char buf[8192];
    for (std::size_t want : {8192u, 1808u, 0u}) {
        auto r = dosfs::Read(fd.value, buf, sizeof buf);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value, want);
    }
    ASSERT_TRUE(dosfs::Seek(fd.value, 9999).ok());
    EXPECT_EQ(dosfs::Read(fd.value, buf, sizeof buf).value, 1u);
    dosfs::Close(fd.value);
}

// The kernel copy moves bytes between the two positions and says 0 at the
// end; a failed call carries its name and errno.
ssize_t UnsupportedCopy(int, off_t*, int, off_t*, size_t, unsigned) {
    errno = EXDEV;
    return -1;
}

TEST_F(DosfsTest, CopyRangeMovesBytesAtThePositions) {
    std::string data(20000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    Put("src.dat", data);
    auto from = dosfs::Open(Path("src.dat"), Access::Read, Share::DenyNone);
    auto to = dosfs::Create(Path("dst.dat"));
    ASSERT_TRUE(from.ok() && to.ok());
    ASSERT_TRUE(dosfs::Seek(from.value, 1000).ok());
    std::size_t moved = 0;
    for (;;) {
        auto r = dosfs::CopyRange(from.value, to.value, 8192);
        ASSERT_TRUE(r.ok());
        if (r.value == 0) break;
        moved += r.value;
    }
    EXPECT_EQ(moved, 19000u);
    host::Sys().copy_file_range = UnsupportedCopy;
    auto failed = dosfs::CopyRange(from.value, to.value, 8192);
    host::ResetSysCalls();
    EXPECT_FALSE(failed.ok());
    EXPECT_STREQ(failed.error.call, "copy_file_range");
    EXPECT_EQ(failed.error.err, EXDEV);
    ASSERT_TRUE(dosfs::Truncate(to.value, 5000).ok());
    dosfs::Close(from.value);
    dosfs::Close(to.value);
    EXPECT_EQ(Get("dst.dat"), data.substr(1000, 5000));
}

// A probe covers [position, position + len) and leaves the position alone.
TEST_F(DosfsTest, ProbeMeetsLocksInItsRangeOnly) {
    Put("f.dat", std::string(100000, 'p'));
    int holder = ::open(Path("f.dat").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 50000;
    lk.l_len = 10;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lk), 0);
    auto fd = dosfs::Open(Path("f.dat"), Access::Read, Share::DenyNone);
    ASSERT_TRUE(fd.ok());
    const struct {
        std::uint64_t pos, len;
        int dos;
    } cases[] = {{0, 50000, 0}, {0, 50001, 5}, {49999, 2, 5}, {50009, 1, 5}, {50010, 99999, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        ASSERT_TRUE(dosfs::Seek(fd.value, c.pos).ok());
        host::Status probe = dosfs::Probe(fd.value, c.len);
        EXPECT_EQ(probe.ok() ? 0 : probe.error.dos, c.dos);
        EXPECT_EQ(::lseek(fd.value, 0, SEEK_CUR), static_cast<off_t>(c.pos));
    }
    dosfs::Close(fd.value);
    ::close(holder);
}

// A disk that fills after `g_room` bytes.
std::size_t g_room = 0;
ssize_t FillingWrite(int fd, const void* buf, size_t len) {
    if (g_room == 0) {
        errno = ENOSPC;
        return -1;
    }
    std::size_t n = std::min(len, std::min<std::size_t>(g_room, 1000));  // a few bytes per call
    g_room -= n;
    return ::write(fd, buf, n);
}

TEST_F(DosfsTest, WriteToAFullDisk) {
    auto fd = dosfs::Create(Path("out.dat"));
    ASSERT_TRUE(fd.ok());
    host::Sys().write = FillingWrite;
    g_room = 4096;
    std::string block(8192, 'w');
    auto first = dosfs::Write(fd.value, block.data(), block.size());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value, 4096u);
    auto second = dosfs::Write(fd.value, block.data(), block.size());
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.value, 0u);
    EXPECT_EQ(second.error.dos, 39);
    EXPECT_EQ(second.error.err, ENOSPC);
    host::ResetSysCalls();
    dosfs::Close(fd.value);
    EXPECT_EQ(Get("out.dat").size(), 4096u);
}

TEST_F(DosfsTest, NamesReachTheirFiles) {
    Put("Data.Txt", "data");
    ASSERT_EQ(mkdir(Path("Sub").c_str(), 0777), 0);
    auto found = dosfs::Open(Path("SUB\\..\\DATA.TXT"), Access::Read, Share::DenyNone);
    EXPECT_TRUE(found.ok());
    if (found.ok()) dosfs::Close(found.value);

    // Created with the case given, and trailing blanks are no part of it.
    auto made = dosfs::Create(Path("sub\\New.Dat   "));
    ASSERT_TRUE(made.ok());
    dosfs::Close(made.value);
    EXPECT_TRUE(Exists("Sub/New.Dat"));
    auto again = dosfs::Open(Path("SUB\\NEW.DAT "), Access::Write, Share::DenyAll);
    EXPECT_TRUE(again.ok());
    if (again.ok()) dosfs::Close(again.value);

    // A long name in a long path addresses itself, not a cut-off neighbour.
    std::string name(100, 'L');
    Put(name.substr(0, 8), "short");
    auto longer = dosfs::Create(Path("Sub\\" + name));
    ASSERT_TRUE(longer.ok());
    dosfs::Close(longer.value);
    EXPECT_GT(Path("Sub/" + name).size(), 79u);
    EXPECT_TRUE(Exists("Sub/" + name));
    EXPECT_EQ(Get(name.substr(0, 8)), "short");
}

TEST_F(DosfsTest, NameFailures) {
    EXPECT_EQ(DosOf(dosfs::Open("", Access::Read, Share::DenyNone)), 2);
    EXPECT_EQ(DosOf(dosfs::Create("")), 2);
    EXPECT_EQ(dosfs::Delete("").error.dos, 2);
    EXPECT_EQ(DosOf(dosfs::Open(Path("none.dat"), Access::Read, Share::DenyNone)), 2);
    EXPECT_EQ(DosOf(dosfs::Open(Path("nodir\\none.dat"), Access::Read, Share::DenyNone)), 3);
    EXPECT_EQ(DosOf(dosfs::Create(Path("nodir\\new.dat"))), 3);
    EXPECT_EQ(DosOf(dosfs::Open("Q:\\X", Access::Read, Share::DenyNone)), 15);
    EXPECT_EQ(DosOf(dosfs::Create("Q:\\X")), 15);
    dosfs::Search search;
    EXPECT_EQ(search.First("Q:*.*").error.dos, 15);
}

class SearchTest : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        for (const char* name : {"README.TXT", "readme", "notes.doc", ".hidden", "archive.tar.gz"}) Put(name, "");
        ASSERT_EQ(mkfifo(Path("pipe.txt").c_str(), 0666), 0);
        ASSERT_EQ(mkdir(Path("dir.txt").c_str(), 0777), 0);
        ASSERT_EQ(symlink(Path("notes.doc").c_str(), Path("link.txt").c_str()), 0);
        ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling.txt").c_str()), 0);
    }

    std::set<std::string> Found(const std::string& spec) {
        std::set<std::string> names;
        dosfs::Search search;
        for (host::Status s = search.First(spec); s.ok(); s = search.Next()) {
            EXPECT_EQ(search.HostPath(), Path(search.Name()));
            names.insert(search.Name());
        }
        return names;
    }
};

using Names = std::set<std::string>;

// Some file systems give no entry types; then every entry is looked at.
struct dirent* ReaddirWithoutTypes(DIR* dir) {
    struct dirent* e = ::readdir(dir);
    if (e != nullptr) e->d_type = DT_UNKNOWN;
    return e;
}

TEST_F(SearchTest, FindsOrdinaryFilesOnly) {
    EXPECT_EQ(Found(dir_ + "\\*.*"), (Names{"README.TXT", "readme", "notes.doc", "archive.tar.gz", "link.txt"}));
    host::Sys().readdir = ReaddirWithoutTypes;
    EXPECT_EQ(Found(dir_ + "\\*.*"), (Names{"README.TXT", "readme", "notes.doc", "archive.tar.gz", "link.txt"}));
    host::ResetSysCalls();
    EXPECT_EQ(Found(dir_ + "/*.TXT"), (Names{"README.TXT", "link.txt"}));
    EXPECT_EQ(Found(dir_ + "/readme.*"), (Names{"README.TXT", "readme"}));
    EXPECT_EQ(Found(dir_ + "/README"), (Names{"readme"}));
    EXPECT_EQ(Found(dir_ + "/*.gz"), (Names{"archive.tar.gz"}));
}

TEST_F(SearchTest, ErrorsAndTheEnd) {
    dosfs::Search search;
    EXPECT_EQ(search.First(dir_ + "/missing.txt").error.dos, 2);
    EXPECT_EQ(search.First(dir_ + "/.hidden").error.dos, 2);
    EXPECT_EQ(search.First(dir_ + "/*.zzz").error.dos, 18);
    EXPECT_EQ(search.First(dir_ + "/nodir/*.*").error.dos, 3);
    // A name too long for the host, like an open of it.
    EXPECT_EQ(search.First(dir_ + "/" + std::string(NAME_MAX + 1, 'n')).error.dos, 3);
    std::string deep = dir_;
    while (deep.size() + 201 < PATH_MAX) deep += "/" + std::string(200, 'p');
    std::filesystem::create_directories(deep);
    const std::string last(PATH_MAX - deep.size(), 'n');
    EXPECT_EQ(DosOf(dosfs::Open(deep + "/" + last, Access::Read, Share::DenyNone)), 3);
    EXPECT_EQ(search.First(deep + "/" + last).error.dos, 3);
    ASSERT_TRUE(search.First(dir_ + "/notes.doc").ok());
    EXPECT_EQ(search.Next().error.dos, 18);
    EXPECT_EQ(search.Next().error.dos, 18);
}

TEST_F(SearchTest, DriveAloneAndRelativeSpecs) {
    MapDrives("d=" + dir_);
    EXPECT_EQ(Found("D:*.doc"), (Names{"notes.doc"}));
    ChangeDir(dir_);
    EXPECT_EQ(Found("*.doc"), (Names{"notes.doc"}));
}

// Other services between First and Next do not disturb the search.
TEST_F(SearchTest, SurvivesOtherServices) {
    dosfs::Search search;
    ASSERT_TRUE(search.First(dir_ + "/*.*").ok());
    std::set<std::string> names{search.Name()};
    dosfs::Search other;
    EXPECT_TRUE(other.First(dir_ + "/*.doc").ok());
    EXPECT_TRUE(dosfs::IsDirectory(dir_));
    while (search.Next().ok()) names.insert(search.Name());
    EXPECT_EQ(names.size(), 5u);
}

TEST_F(DosfsTest, IsDirectory) {
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0777), 0);
    Put("file", "");
    MapDrives("d=" + dir_);
    ChangeDir(dir_ + "/sub");
    struct Case {
        std::string path;
        bool is_dir;
    };
    const Case cases[] = {
        {"", false},          {"C:", false},       {"D:", false},       {"\\", true},
        {"C:\\", true},       {"D:\\sub", true},   {"D:\\SUB\\", true}, {"C:" + dir_, true},
        {"D:\\file", false},  {"D:\\file\\", false}, {"D:\\none", false}, {"Q:\\", false},
        {".", true},          {"..", true},
        // A name ends at a NUL: what follows is not looked at.
        {std::string("D:\0\\sub", 7), false}, {std::string("D:\\sub\0x", 8), true},
    };
    for (const Case& c : cases) EXPECT_EQ(dosfs::IsDirectory(c.path), c.is_dir) << c.path;
    EXPECT_EQ(std::filesystem::current_path().string(), dir_ + "/sub");
    EXPECT_EQ(host::drives::CurrentDrive(), 'D');
}

DIR* RefusingOpendir(const char*) {
    errno = EACCES;
    return nullptr;
}

TEST_F(DosfsTest, DriveReady) {
    ASSERT_EQ(mkdir(Path("floppy").c_str(), 0777), 0);
    Put("plain", "");
    struct Case {
        const char* what;
        std::string drives;
        char letter;
        bool unreadable;
        int status;
    };
    const Case cases[] = {
        {"ready", "a=" + Path("floppy"), 'A', false, 0},
        {"lower case letter", "a=" + Path("floppy"), 'a', false, 0},
        {"missing directory", "a=" + Path("nothing"), 'A', false, 2},
        {"a file, no directory", "b=" + Path("plain"), 'B', false, 2},
        // chmod 000 does not stop root, so the seam refuses the read.
        {"unreadable directory", "a=" + Path("floppy"), 'A', true, 1},
        {"A unmapped", "", 'A', false, 3},
        {"B unmapped", "a=" + Path("floppy"), 'B', false, 3},
    };
    for (const Case& c : cases) {
        MapDrives(c.drives);
        if (c.unreadable) host::Sys().opendir = RefusingOpendir;
        EXPECT_EQ(dosfs::DriveReady(c.letter), c.status) << c.what;
        host::ResetSysCalls();
    }
}

TEST_F(DosfsTest, ModificationTimeToTheNanosecond) {
    Put("f.dat", "x");
    const struct timespec when{1234567890, 987654321};
    ASSERT_TRUE(dosfs::SetModTime(Path("F.DAT"), when).ok());
    auto got = dosfs::GetModTime(Path("f.dat"));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value.tv_sec, when.tv_sec);
    EXPECT_EQ(got.value.tv_nsec, when.tv_nsec);
    EXPECT_EQ(dosfs::GetModTime(Path("none.dat")).error.dos, 2);
}

// A file that another open denies reading to cannot be dated.
TEST_F(DosfsTest, ModificationTimeOfAHeldFile) {
    Put("f.dat", "x");
    Station other(HoldArgs(Access::Write, Share::DenyRead, Path("f.dat")));
    ASSERT_EQ(other.answer(), "OPEN");
    EXPECT_EQ(dosfs::GetModTime(Path("f.dat")).error.dos, 5);
    EXPECT_EQ(dosfs::SetModTime(Path("f.dat"), timespec{1, 0}).error.dos, 5);
}

}  // namespace
