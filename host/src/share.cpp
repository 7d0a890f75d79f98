#include "host/share.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "host/sys.h"

// DOS sharing modes on POSIX locks
// ================================
//
// DOS decides at open time whether an open may coexist with the opens that
// already hold a file: each open has an access (read, write, both) and a
// sharing mode that says what it denies to the others. POSIX has nothing of
// the kind, so every open here records its access and its denials as read
// locks on single bytes far beyond any data, and a new open looks at those
// bytes before it adds its own:
//
//     2^62 + 0   this open reads
//     2^62 + 1   this open writes
//     2^62 + 2   this open denies reading to others
//     2^62 + 3   this open denies writing to others
//     2^62 + 4   gate, write-locked only while an open checks and claims
//
// Compatibility mode counts as deny-write for a read-only access and as
// deny read and write otherwise. An open is refused when its access meets a
// denial another open holds, or its denials meet an access another holds.
//
// The locks must be open file description (OFD) locks, F_OFD_SETLK and
// F_OFD_GETLK, and nothing else touches these files:
//
//   * Classic fcntl locks (F_SETLK) belong to the process, not to the open.
//     Two opens of one file by the same process would share them, and the
//     first close of any descriptor of the file drops all of them: closing a
//     probe descriptor would silently release an exclusive open's claims.
//     For example, the copy tool copying a file onto a hard link of itself
//     opens that one file as source and as destination. With classic locks
//     the destination's check would not see the source's read claim (F_GETLK
//     reports no lock of the asking process), and the close of the refused
//     or finished destination would drop the source's claims while it is
//     still being read; a read-only open closing its gate descriptor would
//     drop the claims it had just made. OFD locks belong to the open file
//     description that took them, so each DOS open is its own holder, a
//     second open by this very process is seen as "another open" (the copy
//     above is refused as in use), and only closing that open releases them.
//
//   * flock() locks are a separate lock space on Linux (except on some
//     network file systems, where they are emulated with fcntl locks and
//     would collide with ours), so they are never used.
//
//   * F_OFD_GETLK reports only locks held by other open file descriptions.
//     That is what a probe wants: an open never conflicts with itself. It
//     also reports classic locks of other processes, so the data-range probe
//     before each read sees the write locks other programs take with fcntl.
//
//   * A read lock needs a descriptor open for reading and a write lock one
//     open for writing (EBADF otherwise). Claims are read locks, so an open
//     that only writes is made read-write; a file this user may write but
//     not read could not carry its claims, and such an open is refused
//     rather than let through unseen. The gate is a write lock: a read-only
//     open takes it through a second, read-write descriptor used for the
//     gate alone. When the file cannot be opened for writing at all (a
//     non-root user on a read-only file), that open goes without the gate:
//     it still checks and claims, and only the narrow race with a
//     simultaneous opener remains.
//
//   * Locks are advisory. A program that opens the file without any of this
//     is invisible to the bytes, so an open that denies both reading and
//     writing also asks for a write lease and drops it at once: the kernel
//     refuses the lease (EAGAIN) while any other descriptor on this host has
//     the file open, locks or not. The lease counts every descriptor, ours
//     included, so it is asked for before the gate descriptor is opened.
//     Where leases are not supported or not permitted (network file systems,
//     a file of another owner without CAP_LEASE) that check is skipped. An
//     opener that arrives while the lease is held breaks it; the break
//     notice is moved (F_SETSIG) from SIGIO, which would end this process,
//     to SIGURG.
//     The gate descriptor of a reader is an open too while it lasts, so an
//     exclusive open that meets one is refused: the safe side of the race.
//
//   * The gate costs every open two lock calls, and a reader a second
//     descriptor as well. So an open that does not exclude others (a
//     source read denying nothing) first claims its bytes and only then
//     probes, in one call, the bytes of others it would conflict with and
//     the gate. When that probe meets nothing, the open is admitted: an
//     opener checking under the gate at the same time either held the gate
//     during the probe or checks after the claim and sees it, and of two
//     openers that claim first, the later probe sees the earlier claim.
//     Anything met (a conflict, the gate, a lock of another program there)
//     drops the claims again and the open goes the gated way, which checks
//     and claims under the gate as above. An exclusive open of a file that
//     was there goes the gated way from the start, without claiming first:
//     one that claimed first could see a reader's passing claim, and then,
//     under the gate, have its lease refused by that reader's descriptor,
//     while the reader, gone the gated way as well, was refused by the
//     exclusive open's passing claim, and neither would get the file; gated,
//     one of the two does. A file that the open itself made (O_EXCL) has had
//     no other open to look for, so its open skips the lease and claims
//     first too.
//
// A file whose owner write bit is clear is read-only here even for root:
// the kernel would let root write it (CAP_DAC_OVERRIDE), DOS would not.

namespace host::share {
namespace {

constexpr off_t kBase = off_t{1} << 62;
constexpr off_t kReadsByte = kBase + 0;
constexpr off_t kWritesByte = kBase + 1;
constexpr off_t kDeniesReadByte = kBase + 2;
constexpr off_t kDeniesWriteByte = kBase + 3;
constexpr off_t kGateByte = kBase + 4;

constexpr auto kGateWait = std::chrono::seconds(2);
constexpr auto kGateRetry = std::chrono::milliseconds(10);
constexpr auto kCloseWait = std::chrono::milliseconds(10);
constexpr auto kCloseRetry = std::chrono::milliseconds(1);

struct Claims {
    bool reads = false;
    bool writes = false;
    bool denies_read = false;
    bool denies_write = false;
};

Claims ClaimsFor(Access access, Share share) {
    Claims c;
    c.reads = access != Access::Write;
    c.writes = access != Access::Read;
    switch (share) {
    case Share::Compat:
        c.denies_write = true;
        c.denies_read = access != Access::Read;
        break;
    case Share::DenyAll: c.denies_read = c.denies_write = true; break;
    case Share::DenyWrite: c.denies_write = true; break;
    case Share::DenyRead: c.denies_read = true; break;
    case Share::DenyNone: break;
    }
    return c;
}

// A refusal of this layer: dos 5 and its reason. err is the errno of the
// call that met the other holder, or 0 where the layer itself found it.
Error Refused(const char* why, Refusal reason, int err = 0) { return Error{why, err, kDosAccessDenied, reason}; }

struct flock Range(short type, off_t start, off_t len) {
    struct flock lk {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = start;
    lk.l_len = len;
    lk.l_pid = 0;  // must be 0 for OFD locks
    return lk;
}

// True when another open file description holds a lock on the range that
// would conflict with one of this type: any lock for F_WRLCK, a write lock
// for F_RDLCK.
Result<bool> HeldByOthers(int fd, off_t start, off_t len, short type = F_WRLCK) {
    struct flock lk = Range(type, start, len);
    if (Sys().fcntl_lock(fd, F_OFD_GETLK, &lk) != 0) {
        return Result<bool>::Fail(SysError("fcntl(F_OFD_GETLK)", errno));
    }
    return Result<bool>::Ok(lk.l_type != F_UNLCK);
}

// A lock that meets another holder's lock is refused (EAGAIN, or EACCES on
// some file systems).
Status SetLock(int fd, short type, off_t start, off_t len = 1) {
    struct flock lk = Range(type, start, len);
    if (Sys().fcntl_lock(fd, F_OFD_SETLK, &lk) == 0) return Status::Ok();
    const int err = errno;
    if (err == EAGAIN || err == EACCES) return Refused("fcntl(F_OFD_SETLK)", Refusal::Lock, err);
    return SysError("fcntl(F_OFD_SETLK)", err);
}

bool IsRegular(const struct stat& st) { return S_ISREG(st.st_mode); }
bool OwnerCannotWrite(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Takes the gate, waiting a little for another opener to finish.
Status TakeGate(int fd) {
    auto deadline = std::chrono::steady_clock::now() + kGateWait;
    for (;;) {
        Status s = SetLock(fd, F_WRLCK, kGateByte);
        if (s.ok()) return s;
        if (s.error.err != EAGAIN && s.error.err != EACCES) return s;
        if (std::chrono::steady_clock::now() >= deadline) return Refused("gate", Refusal::Gate);
        std::this_thread::sleep_for(kGateRetry);
    }
}

void DropGate(int fd) { SetLock(fd, F_UNLCK, kGateByte); }

// The four claim bytes lie side by side, so the ones wanted are probed or
// claimed a stretch of neighbours at a time: one call per stretch instead
// of one per byte. A probe of a stretch meets what the probes of its bytes
// would meet, and the kernel joins neighbouring read locks of one open into
// one lock anyway, so the outcome and the locks left are the same.
static_assert(kWritesByte == kReadsByte + 1 && kDeniesReadByte == kReadsByte + 2 && kDeniesWriteByte == kReadsByte + 3);

// wanted[i] asks for byte kReadsByte + i.
template <typename Each>
Status ForEachStretch(const bool (&wanted)[4], Each each) {
    for (int i = 0; i < 4;) {
        if (!wanted[i]) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 4 && wanted[end]) ++end;
        Status s = each(kReadsByte + i, off_t{end - i});
        if (!s.ok()) return s;
        i = end;
    }
    return Status::Ok();
}

// The conflicts of the new open with the claims of every other open, by
// byte: their reads meet my denial of reading, their writes my denial of
// writing, their denials my reading and my writing.
Status CheckOthers(int fd, const Claims& c) {
    const bool theirs[4] = {c.denies_read, c.denies_write, c.reads, c.writes};
    return ForEachStretch(theirs, [fd](off_t start, off_t len) {
        Result<bool> held = HeldByOthers(fd, start, len);
        if (!held.ok()) return Status(held.error);
        return held.value ? Status(Refused("share", Refusal::Sharing)) : Status::Ok();
    });
}

Status Claim(int fd, const Claims& c) {
    const bool mine[4] = {c.reads, c.writes, c.denies_read, c.denies_write};
    return ForEachStretch(mine, [fd](off_t start, off_t len) { return SetLock(fd, F_RDLCK, start, len); });
}

// What each open handed out here found at its open (share.h).
std::unordered_map<int, OpenedFile>& Opened() {
    static std::unordered_map<int, OpenedFile> opened;
    return opened;
}

// The lease check of an exclusive open: only a descriptor that is the
// file's one open on this host gets a write lease. Another open that comes
// in while the lease is held breaks it, and the kernel tells the holder with
// SIGIO, whose default action ends the process; SIGURG is ignored unless
// someone asks for it, so the break notice goes there instead.
Status CheckNoOtherOpen(int fd) {
    // Asked again every time: dropping a lease also puts the notice back to
    // SIGIO.
    Sys().fcntl_int(fd, F_SETSIG, SIGURG);
    if (Sys().fcntl_int(fd, F_SETLEASE, F_WRLCK) != 0) {
        int err = errno;
        if (err == EAGAIN || err == EBUSY) return Refused("fcntl(F_SETLEASE)", Refusal::Sharing, err);
        return Status::Ok();  // not supported or not permitted here
    }
    Sys().fcntl_int(fd, F_SETLEASE, F_UNLCK);
    return Status::Ok();
}

// The lease check made under the gate. A rival refused under the gate just
// before gives the gate up by closing its descriptor, and the kernel drops
// that descriptor's locks before it stops counting it as an open: in that
// moment the lease would be refused for an open that is already going. So a
// refusal is asked again for a little while before it stands.
Status CheckNoOtherOpenUnderGate(int fd) {
    auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    for (;;) {
        Status s = CheckNoOtherOpen(fd);
        if (s.ok() || std::chrono::steady_clock::now() >= deadline) return s;
        std::this_thread::sleep_for(kCloseRetry);
    }
}

// A read-write descriptor for the gate of a read-only open, or -1 when the
// file cannot be opened for writing (then the gate is skipped).
int OpenGateDescriptor(const std::string& path) {
    return Sys().open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
}

// Claims first, then probes others' conflicting bytes and the gate in one
// call (see above). True when admitted; false when the gated way must
// decide, the claims dropped again.
bool ClaimThenCheck(int fd, const Claims& c) {
    if (!Claim(fd, c).ok()) {
        SetLock(fd, F_UNLCK, kReadsByte, 4);
        return false;
    }
    const bool theirs[4] = {c.denies_read, c.denies_write, c.reads, c.writes};
    off_t first = 0;
    while (first < 4 && !theirs[first]) ++first;
    Result<bool> held = HeldByOthers(fd, kReadsByte + first, kGateByte + 1 - (kReadsByte + first));
    if (held.ok() && !held.value) return true;
    SetLock(fd, F_UNLCK, kReadsByte, 4);
    return false;
}

Status CheckAndClaim(int fd, const Claims& c) {
    Status s = CheckOthers(fd, c);
    if (s.ok()) s = Claim(fd, c);
    return s;
}

// Whether the open made the file it opens (O_EXCL). Such a file had no
// other open when it was made, so there is none for a lease check to find,
// and without one an exclusive open can claim first like any other.
enum class FileWas { There, MadeByThisOpen };

// Runs check and claim under the gate, taken on fd itself when it can
// write, else on a descriptor of its own.
//
// The lease check of an exclusive open sees every descriptor of the file.
// Made before the gate, two exclusive openers arriving together each see
// the other's descriptor and both are refused. So an open that holds the
// gate on its own descriptor asks for the lease under the gate, and on a
// refusal leaves the gate to go with that descriptor when the caller closes
// it: the rival waiting for the gate then finds the descriptor gone, or
// going (CheckNoOtherOpenUnderGate). Only an open that needs a gate
// descriptor of its own (read access) must ask first, before that
// descriptor exists.
Status Admit(int fd, const std::string& path, Access access, const Claims& c, FileWas was) {
    const bool exclusive = c.denies_read && c.denies_write && was == FileWas::There;
    if (!exclusive && ClaimThenCheck(fd, c)) return Status::Ok();
    const bool own_gate = access == Access::Read;
    if (exclusive && own_gate) {
        Status s = CheckNoOtherOpen(fd);
        if (!s.ok()) return s;
    }
    int gate = own_gate ? OpenGateDescriptor(path) : fd;
    if (gate >= 0) {
        Status s = TakeGate(gate);
        if (!s.ok()) {
            if (gate != fd) Sys().close(gate);
            return s;
        }
    }
    if (exclusive && !own_gate) {
        Status s = CheckNoOtherOpenUnderGate(fd);
        if (!s.ok()) return s;  // the caller's close drops the gate with fd
    }
    Status s = CheckAndClaim(fd, c);
    if (gate >= 0) DropGate(gate);
    if (gate >= 0 && gate != fd) Sys().close(gate);
    return s;
}

// Regular files only; write access to a read-only file is refused here
// because root would otherwise get through.
Status CheckKind(const struct stat& st, Access access) {
    if (S_ISDIR(st.st_mode)) return Refused("open", Refusal::NotRegular, EISDIR);
    if (!IsRegular(st)) return Refused("file kind", Refusal::NotRegular);
    if (access != Access::Read && OwnerCannotWrite(st)) return Refused("read-only", Refusal::ReadOnly);
    return Status::Ok();
}

// Callers keep 0 for "no file open", and a program started with its
// standard handles closed would otherwise get descriptor 0, 1 or 2 for a
// file, where a stray print would land in it. Such a descriptor moves up.
int AboveStandardHandles(int fd) {
    if (fd > 2) return fd;
    int moved = Sys().fcntl_int(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fd;
    Sys().close(fd);
    return moved;
}

// An exclusive opener holds a write lease for a moment while it checks that
// nobody else has the file open; a non-blocking open that meets the lease
// fails with EWOULDBLOCK instead of waiting for it. That is no refusal of
// ours, so the open is tried again for as long as the gate would be waited
// for.
int OpenWaitingForLease(const std::string& path, int flags) {
    auto deadline = std::chrono::steady_clock::now() + kGateWait;
    for (;;) {
        int fd = Sys().open(path.c_str(), flags, 0666);
        if (fd >= 0 || errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return fd;
        std::this_thread::sleep_for(kGateRetry);
    }
}

// O_NONBLOCK keeps a FIFO that slipped past the first check from blocking
// the open, and an open that meets another's lease from waiting for it. It
// stays on the descriptor: only regular files get past CheckKind, and Linux
// ignores the flag on them.
// XXX: a FUSE file system sees the flag in every read and write it is
// asked for, and one that honoured it could answer EAGAIN.
Result<int> OpenChecked(const std::string& path, int flags, Access access, struct stat* st) {
    int fd = OpenWaitingForLease(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        // Another's lease kept the file for all of the wait: it is in use.
        if (err == EWOULDBLOCK) return Refused("open", Refusal::Sharing, err);
        return SysError("open", err);
    }
    fd = AboveStandardHandles(fd);
    Status s = Sys().fstat(fd, st) == 0 ? CheckKind(*st, access) : Status::Fail(SysError("fstat", errno));
    if (s.ok()) return Result<int>::Ok(fd);
    Sys().close(fd);
    return s.error;
}

// What CheckPath makes of a missing file: an error, or the go-ahead for a
// create.
enum class IfMissing { Fail, WillCreate };

// The stat of path, from the caller's look where that stands for it; 0 or
// the errno.
int StatOf(const std::string& path, const Looked& looked, struct stat* st) {
    if (looked.seen == Looked::Seen::Missing) return looked.err;
    if (looked.seen == Looked::Seen::Present && !S_ISLNK(looked.st.st_mode)) {
        *st = looked.st;
        return 0;
    }
    return Sys().stat(path.c_str(), st) == 0 ? 0 : errno;
}

// Looks before opening so that devices and FIFOs are never opened at all.
// Gives whether the file is there; a missing one is an error unless it is
// about to be created. A look the caller made a moment before (an lstat of
// this very path) stands for the stat, unless it found a link.
Result<bool> CheckPath(const std::string& path, Access access, IfMissing missing, const Looked& looked) {
    struct stat st;
    const int err = StatOf(path, looked, &st);
    if (err != 0) {
        if (err == ENOENT && missing == IfMissing::WillCreate) return Result<bool>::Ok(false);
        return Result<bool>::Fail(SysError("stat", err));
    }
    Status s = CheckKind(st, access);
    if (!s.ok()) return s.error;
    return Result<bool>::Ok(true);
}

Result<int> OpenAndAdmit(const std::string& path, int flags, Access access, Share share) {
    const FileWas was = (flags & O_EXCL) != 0 ? FileWas::MadeByThisOpen : FileWas::There;
    struct stat st;
    Result<int> fd = OpenChecked(path, flags, access, &st);
    if (!fd.ok()) return fd;
    Opened()[fd.value] = OpenedFile{st.st_dev, st.st_ino, st.st_mtim, st.st_size};
    Status s = Admit(fd.value, path, access, ClaimsFor(access, share), was);
    if (s.ok()) return fd;
    Opened().erase(fd.value);
    Sys().close(fd.value);
    return s.error;
}

}  // namespace

Result<int> OpenShared(const std::string& path, Access access, Share share, const Looked& looked) {
    Result<bool> there = CheckPath(path, access, IfMissing::Fail, looked);
    if (!there.ok()) return there.error;
    int flags = access == Access::Read ? O_RDONLY : O_RDWR;
    return OpenAndAdmit(path, flags, access, share);
}

// An existing file is opened without O_TRUNC and cut only once the sharing
// check has passed, so a refused create leaves another's file whole.
//
// A file that this open makes is empty already and is not cut: on ext4 a
// file cut to length 0 has all that is then written to it pushed out to
// the disk when it is closed (auto_da_alloc, a guard for programs that
// rewrite a file in place), which would make every fresh copy wait for its
// data. O_EXCL tells the new file from one that another program made in
// the meantime, which is cut like any file that was there.
//
// The handle of a create also write-locks the whole data range below the
// sharing bytes while it lasts. The sharing bytes keep out opens that look
// at them; a file server on this host keeps its clients' share modes to
// itself, but checks locks before their reads and writes (Samba's strict
// locking), so the lock keeps them out of a copy in progress. It goes with
// the handle. A lock that another holder has there means the file is in
// use: the create is refused before the cut.
Result<int> CreateShared(const std::string& path, const Looked& looked, bool* made_new) {
    if (made_new != nullptr) *made_new = false;
    Result<bool> there = CheckPath(path, Access::ReadWrite, IfMissing::WillCreate, looked);
    if (!there.ok()) return there.error;
    bool fresh = false;
    Result<int> fd;
    if (!there.value) {
        fd = OpenAndAdmit(path, O_RDWR | O_CREAT | O_EXCL, Access::ReadWrite, Share::Compat);
        fresh = fd.ok();
        if (fresh && made_new != nullptr) *made_new = true;
        if (!fresh && fd.error.err != EEXIST) return fd;
    }
    if (!fresh) fd = OpenAndAdmit(path, O_RDWR | O_CREAT, Access::ReadWrite, Share::Compat);
    if (!fd.ok()) return fd;
    Status s = SetLock(fd.value, F_WRLCK, 0, kBase);
    if (s.ok() && !fresh && Sys().ftruncate(fd.value, 0) != 0) s = Status::Fail(SysError("ftruncate", errno));
    if (s.ok()) return fd;
    Close(fd.value);
    return s.error;
}

// Only a lease makes open() of a regular file give EWOULDBLOCK.
bool KeptOutByLease(const Error& error) {
    return error.err == EWOULDBLOCK && error.call != nullptr && std::string_view(error.call) == "open";
}

Status Close(int fd) {
    if (fd < 0) return Status::Ok();
    Opened().erase(fd);
    if (Sys().close(fd) != 0) return Status::Fail(SysError("close", errno));
    return Status::Ok();
}

std::optional<OpenedFile> OpenedAs(int fd) {
    auto record = Opened().find(fd);
    if (record == Opened().end()) return std::nullopt;
    return record->second;
}

Status ProbeRange(int fd, std::uint64_t pos, std::uint64_t len) {
    // The sharing bytes are not data: a probe stops short of them.
    const auto limit = static_cast<std::uint64_t>(kBase);
    if (len == 0 || pos >= limit) return Status::Ok();
    if (len > limit - pos) len = limit - pos;
    // Asked as a reader: a shared lock of another holder stops nobody's
    // read, as on an SMB server.
    Result<bool> held = HeldByOthers(fd, static_cast<off_t>(pos), static_cast<off_t>(len), F_RDLCK);
    if (!held.ok()) return held.error;
    if (held.value) return Refused("lock", Refusal::Lock);
    return Status::Ok();
}

// The file is held while any other open claims reading or writing; every
// open claims at least one of the two.
Status Delete(const std::string& path, const Looked& looked) {
    Result<bool> there = CheckPath(path, Access::Write, IfMissing::Fail, looked);
    if (!there.ok()) return there.error;
    Status s;
    int fd = Sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) return Status::Fail(SysError("open", errno));
    int gate = OpenGateDescriptor(path);
    if (gate >= 0) s = TakeGate(gate);
    if (s.ok()) {
        Result<bool> held = HeldByOthers(fd, kReadsByte, 2);
        if (!held.ok())
            s = held.error;
        else if (held.value)
            s = Refused("share", Refusal::Sharing);
        else if (Sys().unlink(path.c_str()) != 0)
            s = Status::Fail(SysError("unlink", errno));
    }
    if (gate >= 0) Sys().close(gate);  // closing drops the gate
    Sys().close(fd);
    return s;
}

bool IsReadOnly(const std::string& path) {
    struct stat st;
    return Sys().stat(path.c_str(), &st) == 0 && OwnerCannotWrite(st);
}

}  // namespace host::share
