// The DOS-name file services: reads and writes, names, search, directory
// and drive tests, modification times.
#include "host/dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "host/caches.h"
#include "host/drives.h"
#include "host/sys.h"
#include "scratch.h"

namespace {

using host::dosfs::Access;
using host::dosfs::Share;
namespace dosfs = host::dosfs;

class DosfsTest : public Scratch {
protected:
    int CreateKept() const;
};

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
    (void)dosfs::Close(fd.value);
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
    (void)dosfs::Close(from.value);
    (void)dosfs::Close(to.value);
    EXPECT_EQ(Get("dst.dat"), data.substr(1000, 5000));
}

// A probe covers [position, position + len) and leaves the position alone.
// Another holder's write lock at 50000 stops it; a shared lock at 70000,
// as a file server takes for its client's shared lock, does not.
TEST_F(DosfsTest, ProbeMeetsWriteLocksInItsRangeOnly) {
    Put("f.dat", std::string(100000, 'p'));
    int holder = ::open(Path("f.dat").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    for (int type : {F_WRLCK, F_RDLCK}) {
        struct flock lk {};
        lk.l_type = static_cast<short>(type);
        lk.l_whence = SEEK_SET;
        lk.l_start = type == F_WRLCK ? 50000 : 70000;
        lk.l_len = 10;
        ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lk), 0);
    }
    auto fd = dosfs::Open(Path("f.dat"), Access::Read, Share::DenyNone);
    ASSERT_TRUE(fd.ok());
    const struct {
        std::uint64_t pos, len;
        int dos;
    } cases[] = {{0, 50000, 0}, {0, 50001, 5}, {49999, 2, 5}, {50009, 1, 5}, {50010, 99999, 0}, {69995, 20, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        ASSERT_TRUE(dosfs::Seek(fd.value, c.pos).ok());
        host::Status probe = dosfs::Probe(fd.value, c.len);
        EXPECT_EQ(probe.ok() ? 0 : probe.error.dos, c.dos);
        // The probe leaves the position: a read goes on from there.
        char byte = 0;
        if (c.dos == 0) {
            ASSERT_EQ(dosfs::Read(fd.value, &byte, 1).value, 1u);
            EXPECT_EQ(byte, Get("f.dat")[c.pos]);
        }
    }
    (void)dosfs::Close(fd.value);
    ::close(holder);
}

// A disk that fills after `g_room` bytes.
std::size_t g_room = 0;
ssize_t FillingWrite(int fd, const void* buf, size_t len, off_t pos) {
    if (g_room == 0) {
        errno = ENOSPC;
        return -1;
    }
    std::size_t n = std::min(len, std::min<std::size_t>(g_room, 1000));  // a few bytes per call
    g_room -= n;
    return ::pwrite(fd, buf, n, pos);
}

TEST_F(DosfsTest, WriteToAFullDisk) {
    auto fd = dosfs::Create(Path("out.dat"));
    ASSERT_TRUE(fd.ok());
    host::Sys().pwrite = FillingWrite;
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
    (void)dosfs::Close(fd.value);
    EXPECT_EQ(Get("out.dat").size(), 4096u);
}

TEST_F(DosfsTest, NamesReachTheirFiles) {
    Put("Data.Txt", "data");
    ASSERT_EQ(mkdir(Path("Sub").c_str(), 0777), 0);
    auto found = dosfs::Open(Path("SUB\\..\\DATA.TXT"), Access::Read, Share::DenyNone);
    EXPECT_TRUE(found.ok());
    if (found.ok()) (void)dosfs::Close(found.value);

    // Created with the case given, and trailing blanks are no part of it.
    auto made = dosfs::Create(Path("sub\\New.Dat   "));
    ASSERT_TRUE(made.ok());
    (void)dosfs::Close(made.value);
    EXPECT_TRUE(Exists("Sub/New.Dat"));
    auto again = dosfs::Open(Path("SUB\\NEW.DAT "), Access::Write, Share::DenyAll);
    EXPECT_TRUE(again.ok());
    if (again.ok()) (void)dosfs::Close(again.value);

    // A long name in a long path addresses itself, not a cut-off neighbour.
    std::string name(100, 'L');
    Put(name.substr(0, 8), "short");
    auto longer = dosfs::Create(Path("Sub\\" + name));
    ASSERT_TRUE(longer.ok());
    (void)dosfs::Close(longer.value);
    EXPECT_GT(Path("Sub/" + name).size(), 79u);
    EXPECT_TRUE(Exists("Sub/" + name));
    EXPECT_EQ(Get(name.substr(0, 8)), "short");
}

// The working directory is known by its name, as a current directory on a
// shared drive is: once another program has moved it away and made a new
// one under that name, a relative name, the same name from the root and a
// search all mean the new directory's files.
TEST_F(DosfsTest, RelativeNamesFollowTheWorkingDirectorysName) {
    ASSERT_EQ(mkdir(Path("cur").c_str(), 0777), 0);
    Put("cur/X.TXT", "old");
    ChangeDir(Path("cur"));
    MapDrives("");
    ASSERT_EQ(rename(Path("cur").c_str(), Path("moved").c_str()), 0);
    ASSERT_EQ(mkdir(Path("cur").c_str(), 0777), 0);
    Put("cur/X.TXT", "new");
    Put("cur/Y.TXT", "y");
    auto content = [](const std::string& name) {
        auto fd = dosfs::Open(name, Access::Read, Share::DenyNone);
        if (!fd.ok()) return "dos " + std::to_string(fd.error.dos);
        char buf[8] = {};
        auto got = dosfs::Read(fd.value, buf, sizeof buf);
        (void)dosfs::Close(fd.value);
        return got.ok() ? std::string(buf, got.value) : "read failed";
    };
    EXPECT_EQ(content(Path("cur\\X.TXT")), "new");
    EXPECT_EQ(content("X.TXT"), "new");
    dosfs::Search search;
    ASSERT_TRUE(search.First("*.*").ok());
    for (;;) {
        EXPECT_EQ(content(search.Name()), Get("cur/" + search.Name())) << search.Name();
        if (!search.Next().ok()) break;
    }
}

// The monotonic clock stands still while a test says so, so that "at once"
// does not depend on how busy the machine is.
std::int64_t g_still_ns = -1;
decltype(host::SysCalls::clock_gettime) live_clock = nullptr;

int StillClock(clockid_t clock, struct timespec* now) {
    if (clock != CLOCK_MONOTONIC || g_still_ns < 0) return live_clock(clock, now);
    now->tv_sec = static_cast<time_t>(g_still_ns / 1'000'000'000);
    now->tv_nsec = static_cast<long>(g_still_ns % 1'000'000'000);
    return 0;
}

// A create right after an open in the same held folder found the name
// missing takes it as missing still: the open's look stands for its own.
// Anything in between (time enough for the folder to change, another
// name's service) makes it look again; so does a create by a whole DOS
// name, which holds its folder anew. Here another program makes the name
// in another case meanwhile: a create that looks again takes that file.
TEST_F(DosfsTest, CreateAfterAMissingOpenLooksAgainOnlyWhenNotAtOnce) {
    live_clock = host::Sys().clock_gettime;
    host::Sys().clock_gettime = StillClock;
    enum class Between { Nothing, Pause, Delete, OtherOpen, WholeName };
    // With the caches off the create always looks again.
    const struct {
        Between between;
        bool looked_again;
    } cases[] = {
        {Between::Nothing, !host::caches::On()},
        {Between::Pause, true},
        {Between::Delete, true},
        {Between::OtherOpen, true},
        {Between::WholeName, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.between));
        std::filesystem::remove_all(Path("out"));
        ASSERT_EQ(mkdir(Path("out").c_str(), 0777), 0);
        dosfs::Folder out;
        ASSERT_TRUE(out.Hold(dir_ + "\\OUT").ok());
        g_still_ns = 5'000'000'000;
        const auto missing = c.between == Between::WholeName
                                 ? dosfs::Open(dir_ + "\\OUT\\NEW.TXT", Access::Read, Share::DenyNone)
                                 : dosfs::Open(out, "NEW.TXT", Access::Read, Share::DenyNone);
        EXPECT_EQ(DosOf(missing), 2);
        Put("out/new.txt", "another's");
        if (c.between == Between::Pause) g_still_ns += 2'000'000;
        if (c.between == Between::Delete) {
            EXPECT_EQ(dosfs::Delete(out, "NONE.TXT").error.dos, 2);
        }
        if (c.between == Between::OtherOpen) {
            EXPECT_EQ(DosOf(dosfs::Open(out, "NONE.TXT", Access::Read, Share::DenyNone)), 2);
        }
        auto made =
            c.between == Between::WholeName ? dosfs::Create(dir_ + "\\OUT\\NEW.TXT") : dosfs::Create(out, "NEW.TXT");
        g_still_ns = -1;
        ASSERT_TRUE(made.ok()) << "dos " << made.error.dos;
        (void)dosfs::Close(made.value);
        EXPECT_EQ(Exists("out/NEW.TXT"), !c.looked_again);
        EXPECT_EQ(Get("out/new.txt"), c.looked_again ? "" : "another's");
    }
}

// A folder held is the folder its names are found in, whatever its path
// comes to lead to: renamed, and another put in its place.
TEST_F(DosfsTest, AHeldFolderStaysTheFolder) {
    ASSERT_EQ(mkdir(Path("out").c_str(), 0777), 0);
    Put("out/OLD.TXT", "old");
    dosfs::Folder out;
    ASSERT_TRUE(out.Hold(Path("out")).ok());
    EXPECT_EQ(out.HostPath(), Path("out"));
    ASSERT_EQ(rename(Path("out").c_str(), Path("moved").c_str()), 0);
    ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0777), 0);
    Put("elsewhere/OLD.TXT", "elsewhere");
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("out").c_str()), 0);
    auto made = dosfs::Create(out, "NEW.TXT");
    ASSERT_TRUE(made.ok());
    (void)dosfs::Close(made.value);
    auto old = dosfs::Open(out, "old.txt", Access::Read, Share::DenyNone);
    ASSERT_TRUE(old.ok());
    char buf[16] = {};
    EXPECT_EQ(std::string(buf, dosfs::Read(old.value, buf, sizeof buf).value), "old");
    (void)dosfs::Close(old.value);
    EXPECT_TRUE(dosfs::Delete(out, "OLD.TXT").ok());
    EXPECT_TRUE(Exists("moved/NEW.TXT"));
    EXPECT_FALSE(Exists("moved/OLD.TXT"));
    EXPECT_EQ(Get("elsewhere/OLD.TXT"), "elsewhere");
    EXPECT_FALSE(Exists("elsewhere/NEW.TXT"));
    // A folder that is not there stays so for every name in it.
    dosfs::Folder none;
    EXPECT_EQ(none.Hold(Path("none")).error.dos, 3);
    EXPECT_EQ(DosOf(dosfs::Create(none, "X.TXT")), 3);
    EXPECT_EQ(DosOf(dosfs::Open(none, "X.TXT", Access::Read, Share::DenyNone)), 3);
}

// The open's translation was made with the drive table of its moment. Once
// the table is read again (DOS_DRIVES or the working directory changed), a
// create at once goes where the name points now, or fails as it now does.
TEST_F(DosfsTest, CreateAfterAMissingOpenFollowsTheDrivesReadAgain) {
    live_clock = host::Sys().clock_gettime;
    host::Sys().clock_gettime = StillClock;
    ASSERT_EQ(mkdir(Path("one").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(Path("two").c_str(), 0777), 0);
    // Each name is opened with D mapped to "one" and "one" the working
    // directory, then created with the drives and directory of the case.
    const struct {
        const char* name;
        const char* drive;  // DOS_DRIVES entry for the create, below dir_
        const char* cwd;    // working directory for the create, below dir_
        int dos;            // what the create gives
        const char* made;   // where the new file is, "" for nowhere
    } cases[] = {
        {"D:\\A.TXT", "D=/two", "one", 0, "two/A.TXT"},
        {"D:\\B.TXT", "E=/one", "one", 15, ""},
        {"C.TXT", "D=/one", "two", 0, "two/C.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapDrives("D=" + dir_ + "/one");
        ChangeDir(Path("one"));
        g_still_ns = 5'000'000'000;
        EXPECT_EQ(DosOf(dosfs::Open(c.name, Access::Read, Share::DenyNone)), 2);
        MapDrives(std::string(c.drive, 2) + dir_ + (c.drive + 2));
        ChangeDir(Path(c.cwd));
        auto made = dosfs::Create(c.name);
        g_still_ns = -1;
        EXPECT_EQ(DosOf(made), c.dos);
        if (made.ok()) (void)dosfs::Close(made.value);
        if (*c.made) {
            EXPECT_TRUE(Exists(c.made));
        }
        const std::string base = c.name[1] == ':' ? c.name + 3 : c.name;
        EXPECT_FALSE(Exists("one/" + base));
    }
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

// A name without wildcards finds one file, the way an open of it would:
// spelled as typed first, else the first of the other spellings in byte
// order; never every spelling.
TEST_F(SearchTest, NameWithoutWildcardsFindsOneFile) {
    Put("USERS.inf", "");
    Put("USERS.INF", "");
    Put("Users.Inf", "");
    const struct {
        const char* spec;
        Names found;
    } cases[] = {
        {"USERS.inf", {"USERS.inf"}},   {"USERS.INF", {"USERS.INF"}},
        {"Users.Inf", {"Users.Inf"}},   {"users.inf", {"USERS.INF"}},
        {"readme.txt", {"README.TXT"}}, {"users.*", {"USERS.inf", "USERS.INF", "Users.Inf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(Found(dir_ + "/" + c.spec), c.found);
    }
    dosfs::Search search;
    ASSERT_TRUE(search.First(dir_ + "/users.inf").ok());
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
        {"", false},
        {"C:", false},
        {"D:", false},
        {"\\", true},
        {"C:\\", true},
        {"D:\\sub", true},
        {"D:\\SUB\\", true},
        {"C:" + dir_, true},
        {"D:\\file", false},
        {"D:\\file\\", false},
        {"D:\\none", false},
        {"Q:\\", false},
        {".", true},
        {"..", true},
        // A name ends at a NUL: what follows is not looked at.
        {std::string("D:\0\\sub", 7), false},
        {std::string("D:\\sub\0x", 8), true},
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
    const struct timespec when { 1234567890, 987654321 };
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

struct timespec MtimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

void SetMtime(const std::string& path, struct timespec when) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

using test_helpers::SameTime;

// A descriptor the call was to close: fcntl on it must find nothing.
bool IsClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

const struct timespec kFirst { 1111111111, 111111111 };
const struct timespec kOther { 1222222222, 222222222 };
const struct timespec kStamp { 1333333333, 333333333 };

// A file dated through an open of it gives the time it had when it was
// opened, whatever happened to the file or its name since, and the open
// stays open.
TEST_F(DosfsTest, ModificationTimeThroughAHeldOpen) {
    std::optional<Station> station;
    const struct {
        const char* what;
        std::function<void()> change;  // made while held is open
        Access held_access = Access::Read;
    } cases[] = {
        {"nothing", [] {}},
        {"dated after it was opened", [&] { SetMtime(Path("f.dat"), kOther); }},
        {"renamed over by another file",
         [&] {
             Put("other.dat", "o");
             SetMtime(Path("other.dat"), kOther);
             ASSERT_EQ(rename(Path("other.dat").c_str(), Path("f.dat").c_str()), 0);
         }},
        // A held writer leaves room for a station that denies reading.
        {"another station denies reading beside a held writer",
         [&] {
             station.emplace(HoldArgs(Access::Write, Share::DenyRead, Path("f.dat")));
             ASSERT_EQ(station->answer(), "OPEN");
         },
         Access::Write},
        {"removed", [&] { ASSERT_EQ(unlink(Path("f.dat").c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put("f.dat", "f");
        SetMtime(Path("f.dat"), kFirst);
        auto held = dosfs::Open(Path("F.DAT"), c.held_access, Share::DenyNone);
        ASSERT_TRUE(held.ok());
        c.change();
        auto got = dosfs::GetModTimeOf(held.value);
        ASSERT_TRUE(got.ok());
        EXPECT_TRUE(SameTime(got.value, kFirst)) << got.value.tv_sec << "." << got.value.tv_nsec;
        EXPECT_FALSE(IsClosed(held.value));
        (void)dosfs::Close(held.value);
        station.reset();
    }
}

// Another process with the file open the plain way, no locks taken. It is
// forked and lets go of every descriptor it was born with, so it holds
// nothing of this process's opens.
class PlainHolder {
public:
    explicit PlainHolder(const std::string& path) {
        int ready[2], release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ready[1] && fd != release[0]) ::close(fd);
            }
            char c = ::open(path.c_str(), O_RDONLY) >= 0 ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            while (::read(release[0], &c, 1) > 0) {}
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char c = 0;
        opened_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~PlainHolder() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    PlainHolder(const PlainHolder&) = delete;
    PlainHolder& operator=(const PlainHolder&) = delete;
    bool opened() const { return opened_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool opened_ = false;
};

// A new f.dat, held as made, with "data" in it and a second name, kept.dat,
// that always leads to it; -1 on failure.
int DosfsTest::CreateKept() const {
    unlink(Path("f.dat").c_str());
    unlink(Path("kept.dat").c_str());
    auto held = dosfs::Create(Path("f.dat"));
    if (!held.ok() || !dosfs::Write(held.value, "data", 4).ok()) return -1;
    if (link(Path("f.dat").c_str(), Path("kept.dat").c_str()) != 0) return -1;
    return held.value;
}

// Stamping a file through its open sets the time of that very file, the
// one the copy wrote, whatever its name leads to meanwhile; a file renamed
// over it keeps its own time. The open stays open.
TEST_F(DosfsTest, StampThroughTheHeldCreate) {
    std::optional<PlainHolder> plain;
    const struct {
        const char* what;
        std::function<void()> change;  // made while held is open
        bool other_at_name;            // the name leads to another file afterwards
    } cases[] = {
        {"nothing", [] {}, false},
        {"open in another process",
         [&] {
             plain.emplace(Path("f.dat"));
             ASSERT_TRUE(plain->opened());
         },
         false},
        {"made read-only", [&] { ASSERT_EQ(chmod(Path("f.dat").c_str(), 0444), 0); }, false},
        {"renamed over by another file",
         [&] {
             Put("other.dat", "o");
             SetMtime(Path("other.dat"), kOther);
             ASSERT_EQ(rename(Path("other.dat").c_str(), Path("f.dat").c_str()), 0);
         },
         true},
        {"removed", [&] { ASSERT_EQ(unlink(Path("f.dat").c_str()), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int held = CreateKept();
        ASSERT_GE(held, 0);
        c.change();
        EXPECT_TRUE(dosfs::SetModTimeOf(held, kStamp).ok());
        EXPECT_FALSE(IsClosed(held));
        EXPECT_TRUE(dosfs::CloseStamped(held, Path("F.DAT")).ok());
        EXPECT_TRUE(SameTime(MtimeOf(Path("kept.dat")), kStamp));
        EXPECT_EQ(Get("kept.dat"), "data");
        if (c.other_at_name) {
            EXPECT_TRUE(SameTime(MtimeOf(Path("f.dat")), kOther));
            EXPECT_EQ(Get("f.dat"), "o");
        }
        plain.reset();
        chmod(Path("f.dat").c_str(), 0644);
        chmod(Path("kept.dat").c_str(), 0644);
    }
}

// A close that fails after the stamp (a write that failed on its way to
// the disk) takes the stamp back: the file gets the time of the failure,
// by name, but only while the name still leads to it.
decltype(host::SysCalls::close) live_close = nullptr;
int failing_fd = -1;
int CloseFailingOnce(int fd) {
    const int rc = live_close(fd);
    if (fd != failing_fd || rc != 0) return rc;
    failing_fd = -1;
    errno = EIO;
    return -1;
}

TEST_F(DosfsTest, FailedCloseTakesTheStampBack) {
    const struct {
        const char* what;
        bool renamed_over;  // another file comes to the name before the close
        bool read_only;     // the file is read-only by then: no open for writing
        bool taken_back;
    } cases[] = {
        {"the name leads to the file", false, false, true},
        {"another file renamed over the name", true, false, false},
        {"made read-only", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int held = CreateKept();
        ASSERT_GE(held, 0);
        if (c.renamed_over) {
            Put("other.dat", "o");
            SetMtime(Path("other.dat"), kOther);
            ASSERT_EQ(rename(Path("other.dat").c_str(), Path("f.dat").c_str()), 0);
        }
        if (c.read_only) {
            ASSERT_EQ(chmod(Path("kept.dat").c_str(), 0444), 0);
        }
        ASSERT_TRUE(dosfs::SetModTimeOf(held, kStamp).ok());
        struct timespec before {};
        clock_gettime(CLOCK_REALTIME, &before);
        live_close = host::Sys().close;
        failing_fd = held;
        host::Sys().close = CloseFailingOnce;
        const host::Status closed = dosfs::CloseStamped(held, Path("F.DAT"));
        host::ResetSysCalls();
        EXPECT_EQ(closed.ok() ? 0 : closed.error.err, EIO);
        EXPECT_TRUE(IsClosed(held));
        const struct timespec kept = MtimeOf(Path("kept.dat"));
        if (c.taken_back) {
            EXPECT_GE(kept.tv_sec, before.tv_sec);
        } else {
            EXPECT_TRUE(SameTime(kept, kStamp));
        }
        if (c.renamed_over) {
            EXPECT_TRUE(SameTime(MtimeOf(Path("f.dat")), kOther));
        }
        chmod(Path("kept.dat").c_str(), 0644);
    }
}

}  // namespace
