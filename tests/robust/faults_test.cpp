// Faults in the middle of a run: a full destination disk, a read error
// inside a source, a source deleted between the search and its open. Each
// failed file is reported and kept as far as it got; the run goes on.
#include <dirent.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/local/share_layout.h"
#include "host/drives.h"
#include "host/sys.h"
#include "robust_support.h"
#include "steps.h"

namespace robust {
namespace {

// ---- a full disk, out of process ------------------------------------------

class DiskFullTest : public RobustTest {
protected:
    void TearDown() override {
        if (mounted_) umount2(dir.Path("out").c_str(), MNT_DETACH);
    }

    // A wildcard run of in/*.BIN into out, inside the folder `at` of the
    // scratch folder, where BIG.BIN does not fit and SMALL.BIN does: BIG's
    // partial copy stays, unstamped, with the source's first bytes (all of
    // them up to a file-size limit); SMALL is copied and stamped whatever
    // the order.
    void ExpectFullDiskRun(std::size_t small_size, long fsize_limit, std::size_t big_size = 1536 * 1024,
                           const std::string& at = ".") {
        const std::string big = Pattern(big_size), small = Pattern(small_size, 77);
        auto path = [&](const std::string& rel) { return dir.Path(at + "/" + rel); };
        dir.Write(at + "/in/BIG.BIN", big);
        dir.Write(at + "/in/SMALL.BIN", small);
        SetOddTime(path("in/BIG.BIN"));
        SetOddTime(path("in/SMALL.BIN"));
        SpawnOptions options{{Bin("tesslan"), "in/*.BIN", "out"}, path(""), path("tesslan.out")};
        options.fsize_limit = fsize_limit;
        int status = 0;
        ASSERT_TRUE(WaitBounded(Spawn(options), 20000, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        const std::string out = ReadWhole(path("tesslan.out"));
        EXPECT_EQ(CountOf(out, "\r\nError Writing Destination (OUT\\BIG.BIN)\r\n"), 1u) << out;
        EXPECT_EQ(CountOf(out, "Error"), 1u) << out;
        EXPECT_NE(out.find("Copying IN/SMALL.BIN to OUT\\SMALL.BIN...."), std::string::npos) << out;
        const std::string partial = ReadWhole(path("out/BIG.BIN"));
        EXPECT_GT(partial.size(), 0u);
        EXPECT_LT(partial.size(), big.size());
        if (fsize_limit >= 0) {
            EXPECT_EQ(partial.size(), static_cast<std::size_t>(fsize_limit));
        }
        EXPECT_TRUE(partial == big.substr(0, partial.size())) << "partial copy of " << partial.size() << " bytes";
        EXPECT_FALSE(SameTime(ModTime(path("out/BIG.BIN")), ModTime(path("in/BIG.BIN"))));
        EXPECT_TRUE(ReadWhole(path("out/SMALL.BIN")) == small);
        EXPECT_TRUE(SameTime(ModTime(path("out/SMALL.BIN")), ModTime(path("in/SMALL.BIN"))));
        std::printf("[ robust ] full destination: %zu of %zu bytes kept, next file of %zu bytes copied\n",
                    partial.size(), big.size(), small.size());
    }

    bool mounted_ = false;
};

// A 1 MiB file system: once BIG has filled it only an empty file fits.
TEST_F(DiskFullTest, SmallFileSystemFillsUp) {
    dir.Write("out/.keep", "");
    std::remove(dir.Path("out/.keep").c_str());
    if (mount("tmpfs", dir.Path("out").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    mounted_ = true;
    ExpectFullDiskRun(0, -1);
}

// A file-size limit (`ulimit -f`) with SIGXFSZ at its default, as cron or
// a sandbox leaves it: the write that meets it fails instead of ending the
// program. Runs move inside the system (copy_file_range) and meet the
// limit; the block after the last whole one is then written by write(),
// which meets it the same way.
TEST_F(DiskFullTest, FileSizeLimitStopsTheWrite) {
    const struct {
        const char* at;
        long limit;
        std::size_t big;
    } cases[] = {
        {"by-write", 1 << 20, 1536 * 1024},
        {"by-move", 3 << 20, 4 << 20},
        {"by-move-in-a-block", (3 << 20) + 100, 4 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        dir.Write(std::string(c.at) + "/out/.keep", "");
        std::remove(dir.Path(std::string(c.at) + "/out/.keep").c_str());
        ExpectFullDiskRun(100, c.limit, c.big, c.at);
    }
}

// ---- a file system that shares extents ------------------------------------

// On XFS with reflink, a copy shares its source's extents, as cp's does,
// from the first block on: no block of it takes room of its own. Needs root
// and mkfs.xfs; skipped elsewhere.
class ReflinkTest : public RobustTest {
protected:
    void TearDown() override {
        if (mounted_) umount2(dir.Path("xfs").c_str(), MNT_DETACH);
    }
    bool mounted_ = false;
};

// How many bytes of the file lie in extents it shares with another file,
// and how many in all, from FIEMAP.
std::pair<std::uint64_t, std::uint64_t> SharedBytes(const std::string& path) {
    std::pair<std::uint64_t, std::uint64_t> bytes{0, 0};
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    constexpr unsigned kExtents = 64;
    std::vector<char> buf(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
    auto* map = reinterpret_cast<struct fiemap*>(buf.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (ioctl(fd, FS_IOC_FIEMAP, map) == 0) {
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& e = map->fm_extents[i];
            bytes.second += e.fe_length;
            if (e.fe_flags & FIEMAP_EXTENT_SHARED) bytes.first += e.fe_length;
        }
    }
    close(fd);
    return bytes;
}

TEST_F(ReflinkTest, CopySharesItsSourcesExtents) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: no XFS image can be mounted";
    dir.Write("xfs/.keep", "");
    std::remove(dir.Path("xfs/.keep").c_str());
    const std::string image = dir.Path("xfs.img");
    { std::ofstream make(image); }
    ASSERT_EQ(truncate(image.c_str(), 400 << 20), 0);
    const std::string mkfs = "PATH=$PATH:/usr/sbin:/sbin mkfs.xfs -q -f -m reflink=1 '" + image + "' >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "no mkfs.xfs with reflink here";
    if (std::system(("mount -o loop '" + image + "' '" + dir.Path("xfs") + "' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no loop mount here";
    mounted_ = true;
    const struct {
        const char* name;
        std::size_t size;
    } files[] = {{"SMALL.BIN", 4096}, {"ODD.BIN", 3 * 8192 + 100}, {"LARGE.BIN", 3 << 20}};
    for (const auto& f : files) dir.Write(std::string("xfs/in/") + f.name, Pattern(f.size));
    dir.Write("xfs/out/.keep", "");
    ASSERT_EQ(std::system(("sync -f '" + dir.Path("xfs/in") + "'").c_str()), 0);
    SpawnOptions options{{Bin("tesslan"), "in/*.BIN", "out"}, dir.Path("xfs"), dir.Path("tesslan.out")};
    int status = 0;
    ASSERT_TRUE(WaitBounded(Spawn(options), 20000, status));
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string copy = dir.Path(std::string("xfs/out/") + f.name);
        EXPECT_TRUE(ReadWhole(copy) == Pattern(f.size));
        const auto [shared, all] = SharedBytes(copy);
        EXPECT_GT(all, 0u);
        EXPECT_EQ(shared, all) << "bytes in extents of their own: " << all - shared;
    }
}

// ---- faults through the system-call seam, in process ----------------------

decltype(host::SysCalls::pread) live_pread = nullptr;
decltype(host::SysCalls::openat) live_open = nullptr;
decltype(host::SysCalls::close) live_close = nullptr;
int faults = 0;

bool NamesFile(int fd, std::string_view tail) {
    char name[4096];
    const ssize_t len = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
    return len > 0 && std::string_view(name, static_cast<std::size_t>(len)).ends_with(tail);
}

// Reads of BAD.BIN from its second block on fail as a bad sector would.
ssize_t PreadFailingInSecondBlock(int fd, void* buf, size_t len, off_t pos) {
    if (fd > 2 && pos >= 8192 && NamesFile(fd, "/in/BAD.BIN")) {
        ++faults;
        errno = EIO;
        return -1;
    }
    return live_pread(fd, buf, len, pos);
}

// A move inside the kernel gets as far as the bad spot, then fails there.
decltype(host::SysCalls::copy_file_range) live_move = nullptr;
ssize_t MoveFailingInSecondBlock(int in, off_t* in_pos, int out, off_t* out_pos, size_t len, unsigned flags) {
    if (in > 2 && NamesFile(in, "/in/BAD.BIN")) {
        const off_t at = *in_pos;
        if (at >= 8192) {
            errno = EIO;
            return -1;
        }
        len = std::min(len, static_cast<size_t>(8192 - at));
    }
    return live_move(in, in_pos, out, out_pos, len, flags);
}

// The first open of in/GONE.BIN finds it deleted by another station since
// the search listed it.
std::string gone_path;
int OpenAfterAnotherDeletes(int dir, const char* name, int flags, mode_t mode) {
    if (!gone_path.empty() && gone_path.size() > std::strlen(name) &&
        gone_path.compare(gone_path.size() - std::strlen(name), std::string::npos, name) == 0 &&
        gone_path[gone_path.size() - std::strlen(name) - 1] == '/') {
        ++faults;
        unlink(gone_path.c_str());
        gone_path.clear();
    }
    return live_open(dir, name, flags, mode);
}

// The first close of out/BAD.BIN reports the write-back error a network
// file system gives there; the descriptor is gone all the same, as on
// Linux.
int close_errno = 0;
int CloseReportingWriteBack(int fd) {
    const bool fail = faults == 0 && fd > 2 && NamesFile(fd, "/out/BAD.BIN");
    const int rc = live_close(fd);
    if (!fail || rc != 0) return rc;
    ++faults;
    errno = close_errno;
    return -1;
}

class SeamFaultTest : public RobustTest {
protected:
    void SetUp() override {
        setenv("DOS_DRIVES", "", 1);
        host::drives::Reload();
        host::ResetSysCalls();
        live_pread = host::Sys().pread;
        live_open = host::Sys().openat;
        live_close = host::Sys().close;
        live_move = host::Sys().copy_file_range;
        faults = 0;
    }
    void TearDown() override { host::ResetSysCalls(); }

    // One whole run of in/*.BIN into out (inside the folder `at`), in
    // process; the run's end is left out (it ends the process) but
    // completes the last file as it does.
    std::string Run(const std::string& at = "") {
        const std::string base = at.empty() ? "" : at + "/";
        tesslan::State s;
        testing::internal::CaptureStdout();
        tesslan::RunCopyTool(s, {dir.Path(base + "in/*.BIN"), dir.Path(base + "out")});
        tesslan::CompleteFile(s);
        const std::string out = testing::internal::GetCapturedStdout();
        host::ResetSysCalls();
        return out;
    }

    std::string Shown(const std::string& rel) { return Upper(dir.Path(rel)); }
};

// A read error inside the source: the first block is kept, unstamped, and
// the next file is copied.
TEST_F(SeamFaultTest, ReadErrorInTheSecondBlock) {
    const std::string bad = Pattern(3 * 8192 + 10), good = Pattern(9000, 5);
    dir.Write("in/BAD.BIN", bad);
    dir.Write("in/GOOD.BIN", good);
    dir.Write("out/.keep", "");
    SetOddTime(dir.Path("in/BAD.BIN"));
    SetOddTime(dir.Path("in/GOOD.BIN"));
    host::Sys().pread = PreadFailingInSecondBlock;
    host::Sys().copy_file_range = MoveFailingInSecondBlock;
    const std::string out = Run();

    EXPECT_EQ(faults, 1);
    const std::string copy_line = "Copying " + Shown("in/BAD.BIN") + " to " + Shown("out/BAD.BIN") + ".... ...";
    EXPECT_NE(out.find(copy_line + "\r\nError Reading Source (" + Shown("in/BAD.BIN") + ")\r\n"), std::string::npos)
        << out;
    EXPECT_EQ(CountOf(out, "Error"), 1u) << out;
    EXPECT_EQ(dir.Read("out/BAD.BIN"), bad.substr(0, 8192));
    EXPECT_FALSE(SameTime(ModTime(dir.Path("out/BAD.BIN")), ModTime(dir.Path("in/BAD.BIN"))));
    EXPECT_TRUE(dir.Read("out/GOOD.BIN") == good);
    EXPECT_TRUE(SameTime(ModTime(dir.Path("out/GOOD.BIN")), ModTime(dir.Path("in/GOOD.BIN"))));
}

// A destination whose close reports an error (the last write failed on
// its way to the disk) is a failed write: reported where its copy line
// ends, with its data as far as it got and the time of the failure, never
// its source's; the next file is copied. Alone, the file is also the last
// one the run's end completes again.
TEST_F(SeamFaultTest, FailedCloseIsAFailedWrite) {
    const struct {
        const char* at;
        int err;
        bool next_file;
    } cases[] = {
        {"eio", EIO, true},
        {"enospc", ENOSPC, true},
        {"edquot", EDQUOT, true},
        {"alone", EIO, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const std::string at = c.at;
        const std::string bad = Pattern(9000), good = Pattern(100, 5);
        dir.Write(at + "/in/BAD.BIN", bad);
        SetOddTime(dir.Path(at + "/in/BAD.BIN"));
        if (c.next_file) {
            dir.Write(at + "/in/GOOD.BIN", good);
            SetOddTime(dir.Path(at + "/in/GOOD.BIN"));
        }
        dir.Write(at + "/out/.keep", "");
        struct timespec before {};
        clock_gettime(CLOCK_REALTIME, &before);
        faults = 0;
        close_errno = c.err;
        host::Sys().close = CloseReportingWriteBack;
        const std::string out = Run(at);

        EXPECT_EQ(faults, 1);
        const std::string dest = Shown(at + "/out/BAD.BIN");
        const std::string lines = "Copying " + Shown(at + "/in/BAD.BIN") + " to " + dest + ".... .... ..     \r\n" +
                                  "Error Writing Destination (" + dest + ")\r\n";
        EXPECT_NE(out.find(lines), std::string::npos) << out;
        EXPECT_EQ(CountOf(out, "Error"), 1u) << out;
        EXPECT_TRUE(dir.Read(at + "/out/BAD.BIN") == bad);
        const struct timespec kept = ModTime(dir.Path(at + "/out/BAD.BIN"));
        EXPECT_FALSE(SameTime(kept, ModTime(dir.Path(at + "/in/BAD.BIN"))));
        EXPECT_GE(kept.tv_sec, before.tv_sec);
        if (c.next_file) {
            EXPECT_TRUE(dir.Read(at + "/out/GOOD.BIN") == good);
            EXPECT_TRUE(SameTime(ModTime(dir.Path(at + "/out/GOOD.BIN")), ModTime(dir.Path(at + "/in/GOOD.BIN"))));
        }
    }
}

// A source deleted after the search found it: reported by name, an older
// copy at the destination is not touched, and the next file is copied.
TEST_F(SeamFaultTest, SourceDeletedBetweenSearchAndOpen) {
    const std::string ok = Pattern(100, 9);
    dir.Write("in/GONE.BIN", "was here");
    dir.Write("in/OK.BIN", ok);
    dir.Write("out/GONE.BIN", "an older copy");
    const struct timespec older = ModTime(dir.Path("out/GONE.BIN"));
    gone_path = dir.Path("in/GONE.BIN");
    host::Sys().openat = OpenAfterAnotherDeletes;
    const std::string out = Run();

    EXPECT_EQ(faults, 1);
    EXPECT_NE(out.find("Source File Error (" + Shown("in/GONE.BIN") + ")\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Copying " + Shown("in/GONE.BIN")), std::string::npos) << out;
    EXPECT_EQ(CountOf(out, "Error"), 1u) << out;
    EXPECT_FALSE(dir.Exists("in/GONE.BIN"));
    EXPECT_EQ(dir.Read("out/GONE.BIN"), "an older copy");
    EXPECT_TRUE(SameTime(ModTime(dir.Path("out/GONE.BIN")), older));
    EXPECT_TRUE(dir.Read("out/OK.BIN") == ok);
}

// ---- the program ended by a signal ------------------------------------------

// SIGTERM (or Ctrl+C) while tesslan, its output redirected, is held up in
// the open of its third source, whose gate byte another program keeps
// locked (tesslan waits two seconds for it before any prompt): the two
// files copied and stamped before already have their lines in the output.
TEST_F(RobustTest, EndedBySignalOutputHoldsTheLinesOfFinishedFiles) {
    dir.Write("in/A.TXT", "first");
    dir.Write("in/B.TXT", "second");
    dir.Write("in/C.TXT", "third");
    dir.Write("out/keep", "");
    std::vector<std::string> order;  // as the search meets them
    DIR* listing = opendir(dir.Path("in").c_str());
    ASSERT_NE(listing, nullptr);
    while (const struct dirent* e = readdir(listing)) {
        if (e->d_name[0] != '.') order.push_back(e->d_name);
    }
    closedir(listing);
    ASSERT_EQ(order.size(), 3u);
    for (const std::string& name : order) SetOddTime(dir.Path("in/" + name));
    HeldRangeLock gate(dir.Path("in/" + order[2]), host::share::kGateByte, 1);
    ASSERT_TRUE(gate.locked());

    const pid_t pid = Spawn({{Bin("tesslan"), "in/*.TXT", "out"}, dir.path(), dir.Path("tesslan.out")});
    auto stamped = [&](const std::string& name) {
        return FileExists(dir.Path("out/" + name)) &&
               SameTime(ModTime(dir.Path("out/" + name)), ModTime(dir.Path("in/" + name)));
    };
    const bool both = WaitUntil([&] { return stamped(order[0]) && stamped(order[1]); }, 10000);
    // Well inside the open's wait for the gate, before any prompt.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(WaitBounded(pid, 5000, status));
    ASSERT_TRUE(both);
    const std::string out = ReadWhole(dir.Path("tesslan.out"));
    for (int i = 0; i < 2; ++i) EXPECT_NE(out.find("Copying IN/" + order[i] + " to "), std::string::npos) << out;
}

}  // namespace
}  // namespace robust
