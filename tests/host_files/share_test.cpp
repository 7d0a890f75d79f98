// Sharing modes between two opens, in one process and across two, and the
// rules that hold whoever asks: read-only files, file kinds, create over a
// held file, delete of a held file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "files/local/share.h"
#include "files/local/share_layout.h"
#include "host/dosfs.h"
#include "host/sys.h"
#include "scratch.h"

namespace {

using host::dosfs::Access;
using host::dosfs::Share;
namespace dosfs = host::dosfs;

struct TwoOpens {
    const char* what;
    Access first_access;
    Share first_share;
    Access second_access;
    Share second_share;
    int dos;  // what the second open gives
};

// Each sharing mode, compatibility mode and the copy tool's three opens.
const TwoOpens kTwoOpens[] = {
    {"source beside a deny-none writer", Access::Write, Share::DenyNone, Access::Read, Share::DenyNone, 0},
    {"source beside an exclusive holder", Access::ReadWrite, Share::DenyAll, Access::Read, Share::DenyNone, 5},
    {"exclusive test beside a reader", Access::Read, Share::DenyNone, Access::ReadWrite, Share::DenyAll, 5},
    {"exclusive write beside a reader", Access::Read, Share::DenyNone, Access::Write, Share::DenyAll, 5},
    {"second exclusive open", Access::Read, Share::DenyAll, Access::Read, Share::DenyAll, 5},
    {"reader under deny-write", Access::Read, Share::DenyWrite, Access::Read, Share::DenyNone, 0},
    {"writer under deny-write", Access::Read, Share::DenyWrite, Access::Write, Share::DenyNone, 5},
    {"deny-write beside a writer", Access::Write, Share::DenyNone, Access::Read, Share::DenyWrite, 5},
    {"reader under deny-read", Access::Write, Share::DenyRead, Access::Read, Share::DenyNone, 5},
    {"writer under deny-read", Access::Write, Share::DenyRead, Access::Write, Share::DenyNone, 0},
    {"deny-read beside a reader", Access::Read, Share::DenyNone, Access::Write, Share::DenyRead, 5},
    {"two deny-none read-writers", Access::ReadWrite, Share::DenyNone, Access::ReadWrite, Share::DenyNone, 0},
    {"compat readers", Access::Read, Share::Compat, Access::Read, Share::Compat, 0},
    {"compat writer beside a compat reader", Access::Read, Share::Compat, Access::Write, Share::Compat, 5},
    {"reader beside a compat writer", Access::Write, Share::Compat, Access::Read, Share::DenyNone, 5},
};

class ShareTest : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        Put("f.dat", "payload");
        file_ = Path("f.dat");
    }
    std::string file_;
};

TEST_F(ShareTest, SecondOpenInTheSameProcess) {
    for (const TwoOpens& c : kTwoOpens) {
        auto first = dosfs::Open(file_, c.first_access, c.first_share);
        ASSERT_TRUE(first.ok()) << c.what;
        auto second = dosfs::Open(file_, c.second_access, c.second_share);
        EXPECT_EQ(DosOf(second), c.dos) << c.what;
        if (second.ok()) (void)dosfs::Close(second.value);
        (void)dosfs::Close(first.value);
    }
}

TEST_F(ShareTest, OpenBesideAnotherStation) {
    for (const TwoOpens& c : kTwoOpens) {
        Station other(HoldArgs(c.first_access, c.first_share, file_));
        ASSERT_EQ(other.answer(), "OPEN") << c.what;
        auto mine = dosfs::Open(file_, c.second_access, c.second_share);
        EXPECT_EQ(DosOf(mine), c.dos) << c.what;
        if (mine.ok()) (void)dosfs::Close(mine.value);
    }
}

// Whichever way an open was decided, once it is closed or refused nothing
// of it may stay behind: an exclusive opener (which also asks whether any
// descriptor of the file is still open anywhere) gets in.
TEST_F(ShareTest, NothingStaysBehindAClosedOrRefusedOpen) {
    for (const TwoOpens& c : kTwoOpens) {
        SCOPED_TRACE(c.what);
        {
            Station other(HoldArgs(c.first_access, c.first_share, file_));
            ASSERT_EQ(other.answer(), "OPEN");
            auto mine = dosfs::Open(file_, c.second_access, c.second_share);
            EXPECT_EQ(DosOf(mine), c.dos);
            if (mine.ok()) (void)dosfs::Close(mine.value);
        }
        Station exclusive(HoldArgs(Access::ReadWrite, Share::DenyAll, file_));
        EXPECT_EQ(exclusive.answer(), "OPEN");
    }
}

// A reader refused beside a holder that denies reading keeps nothing, even
// while that holder stays: an opener the holder lets in, that denies
// reading too, must not meet the refused reader.
TEST_F(ShareTest, RefusedReaderBlocksNoLaterOpener) {
    Station holder(HoldArgs(Access::Write, Share::DenyRead, file_));
    ASSERT_EQ(holder.answer(), "OPEN");
    EXPECT_EQ(DosOf(dosfs::Open(file_, Access::Read, Share::DenyNone)), 5);
    Station beside(HoldArgs(Access::Write, Share::DenyRead, file_));
    EXPECT_EQ(beside.answer(), "OPEN");
    auto mine = dosfs::Open(file_, Access::Write, Share::DenyRead);
    EXPECT_TRUE(mine.ok());
    if (mine.ok()) (void)dosfs::Close(mine.value);
    holder.Release();
    beside.Release();
    Station exclusive(HoldArgs(Access::ReadWrite, Share::DenyAll, file_));
    EXPECT_EQ(exclusive.answer(), "OPEN");
}

// An admitted reader holds its claim to reading whether it got in at once or
// met another's bytes first and was decided under the gate: a deny-read
// opener that nothing else would stop is refused while it is open and let
// in once it is closed. A holder that writes and denies writing leaves such
// an opener free and puts a byte in the reader's first probe.
TEST_F(ShareTest, AdmittedReaderKeepsItsClaim) {
    for (bool beside_holder : {false, true}) {
        SCOPED_TRACE(beside_holder ? "beside a deny-write writer" : "alone");
        std::optional<Station> holder;
        if (beside_holder) {
            holder.emplace(HoldArgs(Access::Write, Share::DenyWrite, file_));
            ASSERT_EQ(holder->answer(), "OPEN");
        }
        auto reader = dosfs::Open(file_, Access::Read, Share::DenyNone);
        ASSERT_TRUE(reader.ok());
        {
            Station denier(HoldArgs(Access::Read, Share::DenyRead, file_));
            EXPECT_EQ(denier.answer(), "ERROR 5");
        }
        (void)dosfs::Close(reader.value);
        Station denier(HoldArgs(Access::Read, Share::DenyRead, file_));
        EXPECT_EQ(denier.answer(), "OPEN");
    }
}

TEST_F(ShareTest, StationRefusedWhileThisProcessHoldsTheFile) {
    auto mine = dosfs::Open(file_, Access::Write, Share::DenyAll);
    ASSERT_TRUE(mine.ok());
    Station other(HoldArgs(Access::Read, Share::DenyNone, file_));
    EXPECT_EQ(other.answer(), "ERROR 5");
    (void)dosfs::Close(mine.value);
    Station after(HoldArgs(Access::Read, Share::DenyNone, file_));
    EXPECT_EQ(after.answer(), "OPEN");
}

// A program that takes no locks at all is still seen by an exclusive open.
TEST_F(ShareTest, ExclusiveOpenSeesAPlainOpen) {
    int plain = ::open(file_.c_str(), O_RDONLY);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(DosOf(dosfs::Open(file_, Access::ReadWrite, Share::DenyAll)), 5);
    auto shared = dosfs::Open(file_, Access::Read, Share::DenyNone);
    EXPECT_TRUE(shared.ok());
    if (shared.ok()) (void)dosfs::Close(shared.value);
    ::close(plain);
    auto alone = dosfs::Open(file_, Access::ReadWrite, Share::DenyAll);
    EXPECT_TRUE(alone.ok());
    if (alone.ok()) (void)dosfs::Close(alone.value);
}

// Another opener's gate, held on a descriptor of its own; -1 on failure.
int HoldGateElsewhere(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0) return -1;
    struct flock gate {};
    gate.l_type = F_WRLCK;
    gate.l_whence = SEEK_SET;
    gate.l_start = host::share::kGateByte;
    gate.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &gate) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Another opener's gate that stays closed makes an open give up, not hang.
TEST_F(ShareTest, ClosedGateRefusesAfterAWhile) {
    const int other = HoldGateElsewhere(file_);
    ASSERT_GE(other, 0);
    EXPECT_EQ(DosOf(dosfs::Open(file_, Access::Read, Share::DenyNone)), 5);
    ::close(other);
    auto after = dosfs::Open(file_, Access::Read, Share::DenyNone);
    EXPECT_TRUE(after.ok());
    if (after.ok()) (void)dosfs::Close(after.value);
}

// An opener that meets another's gate only waits for it: once the gate is
// let go the reader is admitted, with its claim.
TEST_F(ShareTest, GateHeldForAMomentOnlyDelaysAReader) {
    const int other = HoldGateElsewhere(file_);
    ASSERT_GE(other, 0);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(other);
    });
    auto reader = dosfs::Open(file_, Access::Read, Share::DenyNone);
    release.join();
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(DosOf(dosfs::Open(file_, Access::Write, Share::DenyRead)), 5);
    (void)dosfs::Close(reader.value);
}

// What the kernel does for a user who may read a file but not write it.
int RefuseWritableOpen(int dir, const char* name, int flags, mode_t mode) {
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    return ::openat(dir, name, flags, mode);
}

// Such a reader cannot take the gate (a write lock) but still claims.
TEST_F(ShareTest, ReaderThatCannotWriteGoesWithoutTheGate) {
    host::Sys().openat = RefuseWritableOpen;
    auto reader = dosfs::Open(file_, Access::Read, Share::DenyWrite);
    host::ResetSysCalls();
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(DosOf(dosfs::Open(file_, Access::Write, Share::DenyNone)), 5);
    (void)dosfs::Close(reader.value);
}

// With standard input closed the kernel's next descriptor is 0, which
// callers take for "nothing open".
TEST_F(ShareTest, HandlesStayAboveTheStandardOnes) {
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    auto fd = dosfs::Open(file_, Access::Read, Share::DenyNone);
    auto created = dosfs::Create(Path("new.dat"));
    dup2(saved, 0);
    ::close(saved);
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(created.ok());
    EXPECT_GT(fd.value, 2);
    EXPECT_GT(created.value, 2);
    (void)dosfs::Close(fd.value);
    (void)dosfs::Close(created.value);
}

// Opens give a descriptor with the access they asked for. It keeps the
// O_NONBLOCK of the open, which regular files ignore.
TEST_F(ShareTest, DescriptorsHaveTheirAccess) {
    const struct {
        Access access;
        int mode;
    } cases[] = {{Access::Read, O_RDONLY}, {Access::Write, O_RDWR}, {Access::ReadWrite, O_RDWR}};
    for (const auto& c : cases) {
        auto fd = host::share::OpenShared({AT_FDCWD, file_.c_str()}, c.access, Share::DenyNone);
        ASSERT_TRUE(fd.ok());
        EXPECT_EQ(fcntl(fd.value.fd, F_GETFL) & O_ACCMODE, c.mode);
        (void)host::share::Close(fd.value.fd);
    }
    const std::string made = Path("new.dat");
    auto created = host::share::CreateShared({AT_FDCWD, made.c_str()});
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(fcntl(created.value.fd, F_GETFL) & O_ACCMODE, O_RDWR);
    (void)host::share::Close(created.value.fd);
}

// Root would be let through by the kernel; the layer must refuse all the same.
TEST_F(ShareTest, ReadOnlyFileRefusesEveryChange) {
    ASSERT_EQ(chmod(file_.c_str(), 0444), 0);
    EXPECT_TRUE(host::share::IsReadOnly(file_));
    EXPECT_EQ(DosOf(dosfs::Open(file_, Access::Write, Share::DenyNone)), 5);
    EXPECT_EQ(DosOf(dosfs::Open(file_, Access::ReadWrite, Share::DenyAll)), 5);
    EXPECT_EQ(DosOf(dosfs::Create(file_)), 5);
    EXPECT_EQ(dosfs::Delete(file_).error.dos, 5);
    EXPECT_EQ(dosfs::SetModTime(file_, timespec{1000, 0}).error.dos, 5);
    EXPECT_EQ(Get("f.dat"), "payload");

    auto reader = dosfs::Open(file_, Access::Read, Share::DenyNone);
    EXPECT_TRUE(reader.ok());
    if (reader.ok()) (void)dosfs::Close(reader.value);
}

TEST_F(ShareTest, OnlyRegularFilesOpen) {
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0666), 0);
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
    ASSERT_EQ(symlink(file_.c_str(), Path("link").c_str()), 0);
    // A FIFO without a writer would block a plain open for ever.
    EXPECT_EQ(DosOf(dosfs::Open(Path("pipe"), Access::Read, Share::DenyNone)), 5);
    EXPECT_EQ(DosOf(dosfs::Open(Path("sub"), Access::Read, Share::DenyNone)), 5);
    EXPECT_EQ(DosOf(dosfs::Create(Path("sub"))), 5);
    EXPECT_EQ(dosfs::Delete(Path("sub")).error.dos, 5);
    EXPECT_EQ(DosOf(dosfs::Open(Path("dangling"), Access::Read, Share::DenyNone)), 2);
    auto linked = dosfs::Open(Path("link"), Access::Read, Share::DenyNone);
    EXPECT_TRUE(linked.ok());
    if (linked.ok()) (void)dosfs::Close(linked.value);
}

// What a directory holds, by name: the kind of each entry, and the
// contents of regular files.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const auto st = std::filesystem::symlink_status(e.path());
        std::string what = std::to_string(static_cast<int>(st.type()));
        if (std::filesystem::is_regular_file(st)) {
            std::ifstream in(e.path(), std::ios::binary);
            what += ':';  // not ":" + ..., which GCC 12 warns a false -Wrestrict on
            what += std::string(std::istreambuf_iterator<char>(in), {});
        }
        out[e.path().filename().string()] = what;
    }
    return out;
}

// The services on a DOS name hand on the look made while translating it.
// Given that look, each must do what it does when it looks for itself: a
// link counts as what it leads to, a FIFO or a directory is refused.
TEST_F(ShareTest, HandedOnLookChangesNoOutcome) {
    enum Op { kRead, kWrite, kCreate, kDelete };
    const struct {
        const char* name;
        int dos[4];  // what each service gives, by Op
    } kinds[] = {
        // the link first: once the file is deleted it would dangle
        {"link", {0, 0, 0, 0}}, {"file", {0, 0, 0, 0}},     {"pipe", {5, 5, 5, 5}},    {"linkpipe", {5, 5, 5, 5}},
        {"dir", {5, 5, 5, 5}},  {"dangling", {2, 2, 5, 2}}, {"missing", {2, 2, 0, 2}}, {"plain/under", {3, 3, 3, 3}},
    };
    auto make = [&](const std::string& d) {
        ASSERT_EQ(mkdir(Path(d).c_str(), 0777), 0);
        Put(d + "/file", "data");
        Put(d + "/plain", "plain");
        ASSERT_EQ(symlink("file", Path(d + "/link").c_str()), 0);
        ASSERT_EQ(mkfifo(Path(d + "/pipe").c_str(), 0666), 0);
        ASSERT_EQ(symlink("pipe", Path(d + "/linkpipe").c_str()), 0);
        ASSERT_EQ(mkdir(Path(d + "/dir").c_str(), 0777), 0);
        ASSERT_EQ(symlink("gone", Path(d + "/dangling").c_str()), 0);
    };
    // On drive C a host path is its own DOS name.
    auto through_dos = [](Op op, const std::string& name) -> int {
        host::Result<int> fd;
        switch (op) {
        case kRead: fd = dosfs::Open(name, Access::Read, Share::DenyNone); break;
        case kWrite: fd = dosfs::Open(name, Access::ReadWrite, Share::DenyAll); break;
        case kCreate: fd = dosfs::Create(name); break;
        case kDelete: {
            host::Status s = dosfs::Delete(name);
            return s.ok() ? 0 : s.error.dos;
        }
        }
        if (fd.ok()) (void)dosfs::Close(fd.value);
        return DosOf(fd);
    };
    auto on_host_path = [](Op op, const std::string& path) -> int {
        host::Result<host::share::Opened> fd;
        const host::share::At at{AT_FDCWD, path.c_str()};
        switch (op) {
        case kRead: fd = host::share::OpenShared(at, Access::Read, Share::DenyNone); break;
        case kWrite: fd = host::share::OpenShared(at, Access::ReadWrite, Share::DenyAll); break;
        case kCreate: fd = host::share::CreateShared(at); break;
        case kDelete: {
            host::Status s = host::share::Delete(at);
            return s.ok() ? 0 : s.error.dos;
        }
        }
        if (fd.ok()) (void)host::share::Close(fd.value.fd);
        return fd.ok() ? 0 : fd.error.dos;
    };
    for (Op op : {kRead, kWrite, kCreate, kDelete}) {
        // The same entries twice: one set reached by DOS names, which hand
        // their look on, the other by host paths alone.
        const std::string looked = "looked" + std::to_string(op);
        const std::string plain = "plain" + std::to_string(op);
        make(looked);
        make(plain);
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + ", service " + std::to_string(op));
            EXPECT_EQ(through_dos(op, Path(looked + "/" + k.name)), k.dos[op]);
            EXPECT_EQ(on_host_path(op, Path(plain + "/" + k.name)), k.dos[op]);
        }
        EXPECT_EQ(Snapshot(Path(looked)), Snapshot(Path(plain)));
    }
}

TEST_F(ShareTest, CreateOverAHeldFileLeavesItWhole) {
    Station other(HoldArgs(Access::ReadWrite, Share::DenyAll, file_));
    ASSERT_EQ(other.answer(), "OPEN");
    EXPECT_EQ(DosOf(dosfs::Create(file_)), 5);
    EXPECT_EQ(Get("f.dat"), "payload");
}

// Only a file that was there is cut; one the create makes is empty
// already. A link that leads nowhere is never written through: a create
// would make its target wherever it points (as cp, which refuses it).
int g_cuts = 0;
int CountingTruncate(int fd, off_t len) {
    ++g_cuts;
    return ::ftruncate(fd, len);
}

TEST_F(ShareTest, CreateCutsOnlyAFileThatWasThere) {
    ASSERT_EQ(symlink(Path("target").c_str(), Path("dangling").c_str()), 0);
    const struct {
        std::string name;
        int cuts;
    } cases[] = {{"f.dat", 1}, {"new.dat", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_cuts = 0;
        host::Sys().ftruncate = CountingTruncate;
        const std::string made = Path(c.name);
        auto fd = host::share::CreateShared({AT_FDCWD, made.c_str()});
        host::ResetSysCalls();
        ASSERT_TRUE(fd.ok());
        (void)host::share::Close(fd.value.fd);
        EXPECT_EQ(g_cuts, c.cuts);
        EXPECT_EQ(Get(c.name), "");
    }
    const std::string dangling = Path("dangling");
    const auto refused = host::share::CreateShared({AT_FDCWD, dangling.c_str()});
    EXPECT_EQ(refused.error.refusal, host::Refusal::Unsafe);
    EXPECT_FALSE(std::filesystem::exists(Path("target")));
}

TEST_F(ShareTest, CreateCutsAFreeFileAndMakesNewOnesWithTheUmask) {
    auto over = dosfs::Create(file_);
    ASSERT_TRUE(over.ok());
    (void)dosfs::Close(over.value);
    EXPECT_EQ(Get("f.dat"), "");

    mode_t old = umask(027);
    auto fresh = dosfs::Create(Path("new.dat"));
    umask(old);
    ASSERT_TRUE(fresh.ok());
    (void)dosfs::Close(fresh.value);
    struct stat st;
    ASSERT_EQ(stat(Path("new.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The created file is held in compatibility mode until it is closed.
TEST_F(ShareTest, CreatedFileIsHeld) {
    auto created = dosfs::Create(Path("new.dat"));
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(DosOf(dosfs::Open(Path("new.dat"), Access::Read, Share::DenyNone)), 5);
    (void)dosfs::Close(created.value);
}

// The lock that another open file description meets at [start, start + 1)
// when it asks as a reader: F_WRLCK while a writer holds it, else F_UNLCK.
short LockMetAt(const std::string& path, off_t start) {
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lk {};
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = start;
    lk.l_len = 1;
    const int rc = fcntl(probe, F_OFD_GETLK, &lk);
    ::close(probe);
    return rc == 0 ? lk.l_type : -1;
}

// While the handle of a create lasts, the whole data range is write-locked
// (a file server that checks locks keeps its clients out by it), over a new
// file and over one that was there; the lock goes with the handle.
TEST_F(ShareTest, CreatedFileHasItsDataWriteLockedUntilClosed) {
    constexpr off_t kLastData = host::share::kBase - 1;
    for (const char* name : {"new.dat", "f.dat"}) {
        SCOPED_TRACE(name);
        auto created = dosfs::Create(Path(name));
        ASSERT_TRUE(created.ok());
        for (off_t at : {off_t{0}, off_t{1} << 40, kLastData}) EXPECT_EQ(LockMetAt(Path(name), at), F_WRLCK) << at;
        (void)dosfs::Close(created.value);
        for (off_t at : {off_t{0}, kLastData}) EXPECT_EQ(LockMetAt(Path(name), at), F_UNLCK) << at;
    }
}

// Where the lease check cannot be made (a network file system), a byte
// range that another program has locked still shows the file in use: the
// create is refused and the file stays whole.
int NoLeases(int fd, int cmd, int arg) {
    if (cmd == F_SETLEASE) {
        errno = EINVAL;
        return -1;
    }
    return ::fcntl(fd, cmd, arg);
}

TEST_F(ShareTest, CreateOverAFileWithAnotherProgramsLockIsRefusedWhole) {
    Station locker({"lock", "3", "2", file_});
    ASSERT_EQ(locker.answer(), "LOCKED");
    host::Sys().fcntl_int = NoLeases;
    auto created = dosfs::Create(file_);
    host::ResetSysCalls();
    EXPECT_EQ(DosOf(created), 5);
    EXPECT_EQ(Get("f.dat"), "payload");
}

TEST_F(ShareTest, DeleteOfAHeldFileIsRefused) {
    {
        Station other(HoldArgs(Access::Read, Share::DenyNone, file_));
        ASSERT_EQ(other.answer(), "OPEN");
        EXPECT_EQ(dosfs::Delete(file_).error.dos, 5);
        EXPECT_TRUE(Exists("f.dat"));
    }
    EXPECT_TRUE(dosfs::Delete(file_).ok());
    EXPECT_FALSE(Exists("f.dat"));
    EXPECT_EQ(dosfs::Delete(file_).error.dos, 2);
}

TEST_F(ShareTest, ReadOfARangeLockedByAnotherProgram) {
    Put("big.dat", std::string(20000, 'x'));
    Station locker({"lock", "8192", "8192", Path("big.dat")});
    ASSERT_EQ(locker.answer(), "LOCKED");
    auto fd = dosfs::Open(Path("big.dat"), Access::Read, Share::DenyNone);
    ASSERT_TRUE(fd.ok());
    char buf[8192];
    struct Probe {
        std::uint64_t pos;
        int dos;
    };
    for (Probe p : {Probe{8192, 5}, Probe{4096, 5}, Probe{16383, 5}, Probe{0, 0}, Probe{16384, 0}}) {
        ASSERT_TRUE(dosfs::Seek(fd.value, p.pos).ok());
        auto r = dosfs::Read(fd.value, buf, sizeof buf);
        EXPECT_EQ(r.ok() ? 0 : r.error.dos, p.dos) << "at " << p.pos;
        if (!r.ok()) {
            EXPECT_EQ(r.value, 0u);
        }
    }
    (void)dosfs::Close(fd.value);
}

// Each refusal of the layer names its reason beside dos 5, so that a caller
// tells a held file from a refused access without guessing from errno; a
// failed system call names none.
host::Error ErrorOf(const host::Result<int>& r) {
    if (r.ok()) (void)dosfs::Close(r.value);
    return r.error;
}

int AlwaysMeetsALease(int, const char*, int, mode_t) {
    errno = EWOULDBLOCK;
    return -1;
}

TEST_F(ShareTest, RefusalsNameTheirReason) {
    using host::Refusal;
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0666), 0);
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0777), 0);
    Put("ro.dat", "x");
    ASSERT_EQ(chmod(Path("ro.dat").c_str(), 0444), 0);
    Put("locked.dat", "0123456789");
    Station locker({"lock", "0", "4", Path("locked.dat")});
    ASSERT_EQ(locker.answer(), "LOCKED");
    Station holder(HoldArgs(Access::Read, Share::DenyNone, file_));
    ASSERT_EQ(holder.answer(), "OPEN");
    Put("gated.dat", "x");
    const int gate = HoldGateElsewhere(Path("gated.dat"));
    ASSERT_GE(gate, 0);

    auto reader = dosfs::Open(Path("locked.dat"), Access::Read, Share::DenyNone);
    ASSERT_TRUE(reader.ok());
    char buf[4];
    const host::Result<std::size_t> locked_read = dosfs::Read(reader.value, buf, sizeof buf);
    (void)dosfs::Close(reader.value);
    host::Sys().fcntl_int = NoLeases;
    const host::Error locked_create = ErrorOf(dosfs::Create(Path("locked.dat")));
    host::ResetSysCalls();
    host::Sys().openat = AlwaysMeetsALease;
    const host::Error leased = ErrorOf(dosfs::Open(file_, Access::Read, Share::DenyNone));
    host::ResetSysCalls();

    const struct {
        const char* what;
        host::Error error;
        Refusal refusal;
        int err;
    } cases[] = {
        {"writer beside a reader", ErrorOf(dosfs::Open(file_, Access::Write, Share::DenyRead)), Refusal::Sharing, 0},
        {"exclusive beside a reader", ErrorOf(dosfs::Open(file_, Access::ReadWrite, Share::DenyAll)), Refusal::Sharing,
         EAGAIN},
        {"kept out by a lease", leased, Refusal::Lease, EWOULDBLOCK},
        {"read of a locked range", locked_read.error, Refusal::Lock, 0},
        {"create over a locked range", locked_create, Refusal::Lock, EAGAIN},
        {"closed gate", ErrorOf(dosfs::Open(Path("gated.dat"), Access::Read, Share::DenyNone)), Refusal::Gate, 0},
        {"write to a read-only file", ErrorOf(dosfs::Open(Path("ro.dat"), Access::Write, Share::DenyNone)),
         Refusal::ReadOnly, 0},
        {"FIFO", ErrorOf(dosfs::Open(Path("pipe"), Access::Read, Share::DenyNone)), Refusal::NotRegular, 0},
        {"directory", ErrorOf(dosfs::Open(Path("sub"), Access::Read, Share::DenyNone)), Refusal::NotRegular, EISDIR},
        {"missing file", ErrorOf(dosfs::Open(Path("gone"), Access::Read, Share::DenyNone)), Refusal::None, ENOENT},
    };
    ::close(gate);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error.refusal, c.refusal);
        EXPECT_EQ(c.error.err, c.err);
        EXPECT_EQ(c.error.dos, c.refusal == Refusal::None ? 2 : 5);
    }
    EXPECT_TRUE(host::dosfs::KeptOutByLease(leased));
}

}  // namespace
