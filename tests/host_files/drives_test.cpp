// Drive letters and the translation of DOS paths to host paths.
#include "host/drives.h"
#include "host/caches.h"
#include "host/dosfs.h"
#include "host/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
        {'C', "/"},      {'c', "/"}, {'D', dir_}, {'d', dir_}, {'E', ""}, {'Q', ""}, {'F', "/no/such/dir"},
        {'A', "/mnt/b"}, {'B', ""},  {'1', ""},
    };
    for (const Expect& e : expected) EXPECT_EQ(drives::DriveRoot(e.letter), e.root) << e.letter;
}

// A table handed in as text reads as the same text in DOS_DRIVES would,
// and leaves the variable alone for the next Reload.
TEST_F(DrivesTest, ATableFromTextReadsAsTheVariableWould) {
    ChangeDir(dir_);
    const std::string text = "d=" + dir_ + "/;Q;;1=/x;e=relative;a=/mnt/a;A=/mnt/b;e=" + dir_ + "/sub";
    MapDrives(text);
    std::string from_variable[26];
    for (int i = 0; i < 26; ++i) from_variable[i] = drives::DriveRoot(static_cast<char>('A' + i));
    const char current = drives::CurrentDrive();

    MapDrives("");
    drives::ReloadFrom(text);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(drives::DriveRoot(static_cast<char>('A' + i)), from_variable[i]) << i;
    EXPECT_EQ(drives::CurrentDrive(), current);
    EXPECT_EQ(std::getenv("DOS_DRIVES"), nullptr);

    drives::ReloadFrom(std::string("f=/mnt/f\0g=/mnt/g", 17));
    EXPECT_EQ(drives::DriveRoot('F'), "/mnt/f");
    EXPECT_EQ(drives::DriveRoot('G'), "");
    drives::Reload();
    EXPECT_EQ(drives::DriveRoot('F'), "");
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
    {"c=@/sub", "", "X"},  // working directory on no drive: relative to it
    {"c=@/sub", "", "sub\\..\\X"},
};

std::string Fill(const char* text, const std::string& dir) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '@')
            out += dir;
        else
            out += *p;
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

// Asked for exactly, the last part is only the entry spelled so; the
// directories on the way are found as always.
TEST_F(DrivesTest, ExactLastPartFoldsOnlyTheDirectories) {
    ASSERT_EQ(mkdir(Path("Dir").c_str(), 0777), 0);
    Put("Dir/Inner", "");
    Put("Dir/inner2", "");
    const auto exact = drives::NameCase::Exact;
    const struct {
        const char* dos;
        const char* path;
        bool parent_exists;
        bool present;
    } cases[] = {
        {"DIR\\Inner", "Dir/Inner", true, true},
        {"DIR\\INNER", "Dir/INNER", true, false},  // not the Inner that is there
        {"dir/Inner2", "Dir/Inner2", true, false},
        {"NoDir\\Inner", "NoDir/Inner", false, false},
        {"Dir\\Inner\\X", "Dir/Inner/X", true, false},
    };
    for (const auto& c : cases) {
        auto host = drives::ToHost(Path(c.dos), drives::Expect::Either, exact);
        ASSERT_TRUE(host.ok()) << c.dos;
        EXPECT_EQ(host.value.path, Path(c.path)) << c.dos;
        EXPECT_EQ(host.value.parent_exists, c.parent_exists) << c.dos;
        EXPECT_EQ(host.value.prior.seen == host::PriorLstat::Seen::Present, c.present) << c.dos;
    }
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

// Past a directory's last change by more than the racy window, so that its
// remembered entries are trusted and reused rather than read again.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

void MakeDir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << path; }
void Rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from;
}
void RemoveDir(const std::string& path) { ASSERT_EQ(rmdir(path.c_str()), 0) << path; }
void Touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

// A directory typed in another case than the host spells it is walked part
// by part once and later names in it start from where that walk stood. A
// change on the way after that must come out as a fresh walk gives it.
struct AnchorChange {
    const char* what;
    std::vector<std::string> dirs;  // made below the case's own directory
    std::string typed;              // the directory as typed
    void (*change)(const std::string& base);
    std::string want;  // the host path of typed\later below base
    bool parent_exists;
    std::string later = "B.TXT";  // the name looked up after the change
};

const AnchorChange kAnchorChanges[] = {
    {"typed spelling made beside the match",
     {"out"},
     "OUT",
     [](const std::string& b) { MakeDir(b + "/OUT"); },
     "OUT/B.TXT",
     true},
    // several spellings then, and the typed one is not the first of them
    {"typed spelling made beside the match, after it in byte order",
     {"OUT"},
     "out",
     [](const std::string& b) { MakeDir(b + "/out"); },
     "out/B.TXT",
     true},
    {"match renamed away, another spelling made",
     {"out"},
     "OUT",
     [](const std::string& b) {
         Rename(b + "/out", b + "/gone");
         MakeDir(b + "/Out");
     },
     "Out/B.TXT",
     true},
    {"match removed", {"out"}, "OUT", [](const std::string& b) { RemoveDir(b + "/out"); }, "OUT/B.TXT", false},
    {"name made in the match in another case",
     {"out"},
     "OUT",
     [](const std::string& b) { Touch(b + "/out/b.txt"); },
     "out/b.txt",
     true},
    {"name made in the match in two spellings, the typed one not first",
     {"out"},
     "OUT",
     [](const std::string& b) {
         Touch(b + "/out/B.TXT");
         Touch(b + "/out/b.txt");
     },
     "out/b.txt",
     true,
     "b.txt"},
    {"name made in the typed spelling made later",
     {"out"},
     "OUT",
     [](const std::string& b) {
         MakeDir(b + "/OUT");
         Touch(b + "/OUT/B.TXT");
     },
     "OUT/B.TXT",
     true},
    {"part that was as typed renamed to another spelling",
     {"Top", "Top/out"},
     "Top\\OUT",
     [](const std::string& b) { Rename(b + "/Top", b + "/TOP"); },
     "TOP/out/B.TXT",
     true},
    {"two levels: inner match renamed, another spelling made",
     {"out", "out/sub"},
     "OUT\\SUB",
     [](const std::string& b) {
         Rename(b + "/out/sub", b + "/out/gone");
         MakeDir(b + "/out/Sub");
     },
     "out/Sub/B.TXT",
     true},
    {"two levels: typed spelling made for the inner one",
     {"out", "out/sub"},
     "OUT\\SUB",
     [](const std::string& b) { MakeDir(b + "/out/SUB"); },
     "out/SUB/B.TXT",
     true},
    {"two levels: outer renamed to another spelling",
     {"out", "out/sub"},
     "OUT\\SUB",
     [](const std::string& b) { Rename(b + "/out", b + "/Out"); },
     "Out/sub/B.TXT",
     true},
    {"two levels: inner removed",
     {"out", "out/sub"},
     "OUT\\SUB",
     [](const std::string& b) { RemoveDir(b + "/out/sub"); },
     "out/SUB/B.TXT",
     false},
};

// Each change both on a whole path and on a name relative to the working
// directory, which is walked from there.
TEST_F(DrivesTest, NamesInAWalkedDirectoryFollowChangesOnTheWay) {
    ChangeDir(dir_);
    int n = 0;
    for (bool relative : {false, true}) {
        for (const AnchorChange& c : kAnchorChanges) {
            SCOPED_TRACE(std::string(c.what) + (relative ? ", relative" : ""));
            const std::string below = "case" + std::to_string(n++);
            const std::string base = Path(below);
            MakeDir(base);
            for (const std::string& d : c.dirs) MakeDir(base + "/" + d);
            Settle();
            const std::string dos_dir = (relative ? below : base) + "\\" + c.typed;
            ASSERT_TRUE(drives::ToHost(dos_dir + "\\A.TXT").ok());
            c.change(base);
            // Once at once, once the change has settled, and once more from
            // entries remembered after it.
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(round);
                if (round == 1) Settle();
                // What the caller expects changes the order of the looks only.
                for (drives::Expect expect : {drives::Expect::Either, drives::Expect::Existing}) {
                    auto later = drives::ToHost(dos_dir + "\\" + c.later, expect);
                    ASSERT_TRUE(later.ok());
                    EXPECT_EQ(later.value.path, base + "/" + c.want);
                    EXPECT_EQ(later.value.parent_exists, c.parent_exists);
                }
            }
            drives::Reload();
            auto fresh = drives::ToHost(dos_dir + "\\" + c.later);
            EXPECT_EQ(fresh.value.path, base + "/" + c.want);
            EXPECT_EQ(fresh.value.parent_exists, c.parent_exists);
        }
    }
}

// The look handed on with a path is what an lstat of it gives: a link is
// the link itself, and a missing name says why. A name answered from the
// remembered entries of its directory may come without a look, but never
// with a wrong one; a caller that expects the file to be there gets one.
TEST_F(DrivesTest, PriorLstatTellsWhatTheLastLstatFound) {
    Put("f.txt", "f");
    ASSERT_EQ(symlink("f.txt", Path("link").c_str()), 0);
    MakeDir(Path("out"));
    Put("out/g.txt", "g");
    Put("plain", "");
    Settle();
    using drives::Expect;
    struct Case {
        std::string dos;
        Expect expect;
        std::string host;  // the path that is looked at
        bool must_look;
        int err;  // the lstat's errno; 0 when the name is there
    };
    const Case cases[] = {
        {dir_ + "/f.txt", Expect::Either, Path("f.txt"), true, 0},
        {dir_ + "/link", Expect::Either, Path("link"), true, 0},
        {dir_ + "/none.txt", Expect::Either, Path("none.txt"), true, ENOENT},
        {dir_ + "/plain/x", Expect::Either, Path("plain/x"), true, ENOTDIR},
        // The first walks the directory typed in another case; the others
        // start from where that walk stood.
        {dir_ + "\\OUT\\g.txt", Expect::Either, Path("out/g.txt"), true, 0},
        {dir_ + "\\OUT\\none.txt", Expect::Either, Path("out/none.txt"), false, ENOENT},
        {dir_ + "\\OUT\\g.txt", Expect::Either, Path("out/g.txt"), false, 0},
        {dir_ + "\\OUT\\none.txt", Expect::Existing, Path("out/none.txt"), true, ENOENT},
        {dir_ + "\\OUT\\g.txt", Expect::Existing, Path("out/g.txt"), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos);
        auto r = drives::ToHost(c.dos, c.expect);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value.path, c.host);
        const host::PriorLstat& prior = r.value.prior;
        if (prior.seen == host::PriorLstat::Seen::NotLooked) {
            EXPECT_FALSE(c.must_look);
        } else if (c.err != 0) {
            EXPECT_EQ(prior.seen, host::PriorLstat::Seen::Missing);
            EXPECT_EQ(prior.err, c.err);
        } else {
            struct stat st;
            ASSERT_EQ(lstat(c.host.c_str(), &st), 0);
            ASSERT_EQ(prior.seen, host::PriorLstat::Seen::Present);
            EXPECT_EQ(prior.st.st_dev, st.st_dev);
            EXPECT_EQ(prior.st.st_ino, st.st_ino);
            EXPECT_EQ(prior.st.st_mode, st.st_mode);
        }
    }
}

// On a file system that keeps times in whole seconds, a second change in the
// same second leaves the directory's time as it was, so its remembered
// entries may lack a name that is there. Such a name must still be found:
// the entries of such a directory only suggest spellings.
TEST_F(DrivesTest, WholeSecondTimesNeverHideANameThatIsThere) {
    MakeDir(Path("out"));
    Put("out/x.txt", "x");
    const struct timespec whole_second[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("out").c_str(), whole_second, 0), 0);
    ASSERT_EQ(drives::ToHost(dir_ + "\\OUT\\NEW.TXT").value.path, Path("out/NEW.TXT"));
    // Another program's file, in the second of the directory's last change.
    Put("out/NEW.TXT", "new");
    ASSERT_EQ(utimensat(AT_FDCWD, Path("out").c_str(), whole_second, 0), 0);
    auto opened = host::dosfs::Open(dir_ + "\\OUT\\NEW.TXT", host::dosfs::Access::Read, host::dosfs::Share::DenyNone);
    EXPECT_TRUE(opened.ok()) << "dos " << opened.error.dos;
    if (opened.ok()) (void)host::dosfs::Close(opened.value);
}

// Remembered entries stand only while the directory is as it was read. A
// create over a file that was there adds nothing to the directory, so it
// must not vouch for a name another program added since the read: that
// name would then be missing for a while, in whatever case it is asked for.
TEST_F(DrivesTest, CreateOverAnExistingFileKeepsOthersNewNamesVisible) {
    MakeDir(Path("out"));
    Put("out/x.txt", "x");
    Settle();
    // Reads the entries of out (walked, as OUT is not the host's case).
    ASSERT_EQ(drives::ToHost(dir_ + "\\OUT\\NEW.TXT").value.path, Path("out/NEW.TXT"));
    Touch(Path("out/later.txt"));  // another program's
    auto fd = host::dosfs::Create(dir_ + "/out/x.txt");
    ASSERT_TRUE(fd.ok());
    (void)host::dosfs::Close(fd.value);
    EXPECT_EQ(drives::ToHost(dir_ + "/out/LATER.TXT").value.path, Path("out/later.txt"));
    auto opened = host::dosfs::Open(dir_ + "\\OUT\\later.txt", host::dosfs::Access::Read, host::dosfs::Share::DenyNone);
    EXPECT_TRUE(opened.ok()) << "dos " << opened.error.dos;
    if (opened.ok()) (void)host::dosfs::Close(opened.value);
}

// Another program adds a name while a create of ours is on its way, and the
// create takes longer than a moment: the time the create leaves on the
// directory covers that name too, so it must not be taken as ours alone.
std::string g_added_meanwhile;
int OpenAddingAName(int dir, const char* name, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0 && !g_added_meanwhile.empty()) {
        Touch(g_added_meanwhile);
        g_added_meanwhile.clear();
        Settle();
    }
    return ::openat(dir, name, flags, mode);
}

TEST_F(DrivesTest, SlowCreateKeepsOthersNewNamesVisible) {
    MakeDir(Path("out"));
    Settle();
    g_added_meanwhile = Path("out/later.txt");
    host::Sys().openat = OpenAddingAName;
    auto fd = host::dosfs::Create(dir_ + "\\OUT\\NEW.TXT");
    host::ResetSysCalls();
    ASSERT_TRUE(fd.ok());
    (void)host::dosfs::Close(fd.value);
    EXPECT_EQ(drives::ToHost(dir_ + "\\OUT\\LATER.TXT").value.path, Path("out/later.txt"));
    EXPECT_EQ(drives::ToHost(dir_ + "/out/LATER.TXT").value.path, Path("out/later.txt"));
}

// Creating many new files in one directory must not read the directory once
// per file: that made copies into large directories quadratic.
int g_opendirs = 0;
DIR* CountingOpendir(const char* path) {
    ++g_opendirs;
    return opendir(path);
}

// Looks up and creates NEW0, NEW1 ... (with the ending given) in a
// directory as a copy does; gives how often a directory was read.
int ReadsToCreate(const std::string& dir, int count, const std::string& ending = "") {
    g_opendirs = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = "NEW" + std::to_string(i) + ending;
        EXPECT_EQ(drives::ToHost(dir + "\\" + name).value.path, dir + "/" + name);
        auto fd = host::dosfs::Create(dir + "\\" + name);
        EXPECT_TRUE(fd.ok()) << name;
        if (fd.ok()) (void)host::dosfs::Close(fd.value);
    }
    return g_opendirs;
}

TEST_F(DrivesTest, NewFilesInOneDirectoryDoNotRereadIt) {
    MapDrives("");
    Put("old", "");
    struct timespec old_time[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    utimensat(AT_FDCWD, dir_.c_str(), old_time, 0);
    host::Sys().opendir = CountingOpendir;
    const int reads = ReadsToCreate(dir_, 200);
    host::ResetSysCalls();
    if (host::caches::On()) {
        EXPECT_LT(reads, 10);
    } else {
        EXPECT_GE(reads, 200);  // a plain lookup for each
    }
    EXPECT_EQ(drives::ToHost(dir_ + "/new7").value.path, dir_ + "/NEW7");
}

// A file server's clock may run behind this host's or ahead of it, so the
// directory's times tell nothing of how long ago it changed; how long this
// host has seen them unchanged does. Here the server also keeps the times
// across a change made in the same tick. The stat is faked for that:
// utimensat cannot set the change time.
std::string g_fixed_dir;
struct timespec g_fixed_time {};
std::int64_t g_monotonic_ns = 0;

int FixedTimesStat(const char* path, struct stat* st) {
    const int rc = ::stat(path, st);
    if (rc == 0 && path == g_fixed_dir) st->st_mtim = st->st_ctim = g_fixed_time;
    return rc;
}

int SteppedClock(clockid_t clock, struct timespec* now) {
    if (clock != CLOCK_MONOTONIC) return clock_gettime(clock, now);
    now->tv_sec = static_cast<time_t>(g_monotonic_ns / 1'000'000'000);
    now->tv_nsec = static_cast<long>(g_monotonic_ns % 1'000'000'000);
    return 0;
}

TEST_F(DrivesTest, FreshnessLeansOnTheDirectorysTimesAndThisHostsClockOnly) {
    struct timespec real {};
    clock_gettime(CLOCK_REALTIME, &real);
    const bool on = host::caches::On();
    const struct {
        long after_ms;       // on this host's clock, since the step before
        const char* touch;   // made by another program first, "" for nothing
        const char* lookup;  // typed
        const char* want;    // as the host spells it
        int reads;           // of the directory, with the caches on
    } steps[] = {
        {0, "", "NEW.TXT", "NEW.TXT", 1}, {1, "new.txt", "NEW.TXT", "new.txt", 1},  // times as they were: read again
        {30, "", "A.TXT", "A.TXT", 1},  // times unchanged 20 ms: this read counts
        {1, "", "B.TXT", "B.TXT", 0},     {1, "", "New.Txt", "new.txt", 0},
        {1100, "", "C.TXT", "C.TXT", 1},  // for a second at most
    };
    for (long server_offset : {-3600L, 3600L}) {  // behind, ahead
        SCOPED_TRACE(server_offset);
        g_fixed_dir = Path(server_offset < 0 ? "behind" : "ahead");
        MakeDir(g_fixed_dir);
        g_fixed_time = {real.tv_sec + server_offset, 123456789};
        g_monotonic_ns = 500'000'000'000;
        host::Sys().stat = FixedTimesStat;
        host::Sys().clock_gettime = SteppedClock;
        host::Sys().opendir = CountingOpendir;
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(step.touch) + " " + step.lookup);
            g_monotonic_ns += step.after_ms * 1'000'000;
            if (*step.touch) Touch(g_fixed_dir + "/" + step.touch);
            g_opendirs = 0;
            EXPECT_EQ(drives::ToHost(g_fixed_dir + "\\" + step.lookup).value.path, g_fixed_dir + "/" + step.want);
            EXPECT_EQ(g_opendirs, on ? step.reads : 1);
        }
        host::ResetSysCalls();
    }
}

// A program that adds a name and then puts the directory's modification
// time back (an archiver restoring times) leaves only the change time
// telling of it.
TEST_F(DrivesTest, AChangeBehindARestoredModificationTimeIsSeen) {
    const std::string dir = Path("restored");
    MakeDir(dir);
    const struct timespec hour_ago[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 500'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), hour_ago, 0), 0);
    g_monotonic_ns = 500'000'000'000;
    host::Sys().clock_gettime = SteppedClock;
    EXPECT_EQ(drives::ToHost(dir + "\\A.TXT").value.path, dir + "/A.TXT");
    g_monotonic_ns += 30'000'000;  // the times have stood for a while: trusted
    EXPECT_EQ(drives::ToHost(dir + "\\B.TXT").value.path, dir + "/B.TXT");
    Touch(dir + "/new.txt");
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), hour_ago, 0), 0);
    g_monotonic_ns += 1'000'000;
    EXPECT_EQ(drives::ToHost(dir + "\\NEW.TXT").value.path, dir + "/new.txt");
    host::ResetSysCalls();
}

// A large directory takes longer to read than the moment within which a
// creation may be added to what was read. That moment counts from the end
// of the read, or each new file would read the directory again.
DIR* SlowOpendir(const char* path) {
    g_monotonic_ns += 30'000'000;
    return CountingOpendir(path);
}

TEST_F(DrivesTest, ASlowReadStillTakesTheCreationsAfterIt) {
    g_monotonic_ns = 500'000'000'000;
    host::Sys().clock_gettime = SteppedClock;
    host::Sys().opendir = SlowOpendir;
    const int reads = ReadsToCreate(dir_, 50);
    host::ResetSysCalls();
    if (host::caches::On()) {
        EXPECT_LT(reads, 5);
    } else {
        EXPECT_GE(reads, 50);
    }
}

// What is remembered of a directory stays within a fixed amount whatever
// its size, and its lookups stay right and cheap: a new name is told
// missing without reading the directory again, another case is found, and
// so are twins in two spellings.
TEST_F(DrivesTest, ALargeDirectoryIsRememberedInABoundedAmount) {
    const std::string big = Path("big");
    MakeDir(big);
    for (int i = 0; i < 20000; ++i) Touch(big + "/file" + std::to_string(i) + ".dat");
    Touch(big + "/Twin.txt");
    Touch(big + "/TWIN.TXT");
    const auto heap_before = static_cast<long long>(mallinfo2().uordblks);
    EXPECT_EQ(drives::ToHost(big + "\\NEW.DAT").value.path, big + "/NEW.DAT");
    EXPECT_EQ(drives::ToHost(big + "\\FILE7.DAT").value.path, big + "/file7.dat");
    EXPECT_EQ(drives::ToHost(big + "\\file7.dat").value.path, big + "/file7.dat");
    EXPECT_TRUE(host::dosfs::HasCaseTwin(big + "\\Twin.txt"));
    EXPECT_FALSE(host::dosfs::HasCaseTwin(big + "\\file7.dat"));
    host::Sys().opendir = CountingOpendir;
    const int reads = ReadsToCreate(big, 100, ".DAT");
    host::ResetSysCalls();
    EXPECT_EQ(drives::ToHost(big + "\\new7.dat").value.path, big + "/NEW7.DAT");
    const auto kept = static_cast<long long>(mallinfo2().uordblks) - heap_before;
    EXPECT_LT(kept, 1024 * 1024);
    if (host::caches::On()) {
        EXPECT_LT(reads, 10);
    }
}

TEST_F(DrivesTest, UnmappedDrive) {
    auto r = drives::ToHost("Q:\\X");
    EXPECT_EQ(r.error.dos, 15);
    EXPECT_STREQ(r.error.call, "drive");
}

}  // namespace
