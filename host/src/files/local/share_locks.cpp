// The lock protocol of the sharing layer: the claims of an open, the gate,
// the lease check of an exclusive open, admission, and the probe of a data
// range before a read. The notes below say how and why.
#include "files/local/share.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

#include "files/local/share_internal.h"
#include "files/local/share_layout.h"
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

namespace host::share {
namespace {

constexpr auto kCloseWait = std::chrono::milliseconds(10);
constexpr auto kCloseRetry = std::chrono::milliseconds(1);

struct flock Range(short type, off_t start, off_t len) {
    struct flock lk {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = start;
    lk.l_len = len;
    lk.l_pid = 0;  // must be 0 for OFD locks
    return lk;
}

void DropGate(int fd) { (void)SetLock(fd, F_UNLCK, kGateByte); }

// The four claim bytes lie side by side, so the ones wanted are probed or
// claimed a stretch of neighbours at a time: one call per stretch instead
// of one per byte. A probe of a stretch meets what the probes of its bytes
// would meet, and the kernel joins neighbouring read locks of one open into
// one lock anyway, so the outcome and the locks left are the same.
static_assert(kWritesByte == kReadsByte + 1 && kDeniesReadByte == kReadsByte + 2 && kDeniesWriteByte == kReadsByte + 3);

// wanted[i] asks for byte kReadsByte + i.
template <typename Each>
Status ForEachStretch(const bool (&wanted)[kClaimBytes], Each each) {
    for (int i = 0; i < kClaimBytes;) {
        if (!wanted[i]) {
            ++i;
            continue;
        }
        int end = i;
        while (end < kClaimBytes && wanted[end]) ++end;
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
    const bool theirs[kClaimBytes] = {c.denies_read, c.denies_write, c.reads, c.writes};
    return ForEachStretch(theirs, [fd](off_t start, off_t len) {
        Result<bool> held = HeldByOthers(fd, start, len);
        if (!held.ok()) return Status(held.error);
        return held.value ? Status(Refused("share", Refusal::Sharing)) : Status::Ok();
    });
}

Status Claim(int fd, const Claims& c) {
    const bool mine[kClaimBytes] = {c.reads, c.writes, c.denies_read, c.denies_write};
    return ForEachStretch(mine, [fd](off_t start, off_t len) { return SetLock(fd, F_RDLCK, start, len); });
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

// Claims first, then probes others' conflicting bytes and the gate in one
// call (see above). True when admitted; false when the gated way must
// decide, the claims dropped again.
// An open that claims all four bytes and locks the data range too (a
// create of a file it made) takes both in one write lock, [0, kBase + 4):
// the data range and its claims side by side. Held as a write lock, its
// claim bytes meet every probe and every claim of others as its read
// locks would.
bool ClaimThenCheck(int fd, const Claims& c, bool lock_data) {
    const bool one_lock = lock_data && c.reads && c.writes && c.denies_read && c.denies_write;
    const off_t from = one_lock ? 0 : kReadsByte;
    const Status claimed = one_lock ? SetLock(fd, F_WRLCK, 0, kBase + kClaimBytes) : Claim(fd, c);
    if (!claimed.ok()) {
        (void)SetLock(fd, F_UNLCK, from, kReadsByte + kClaimBytes - from);
        return false;
    }
    const bool theirs[kClaimBytes] = {c.denies_read, c.denies_write, c.reads, c.writes};
    off_t first = 0;
    while (first < kClaimBytes && !theirs[first]) ++first;
    Result<bool> held = HeldByOthers(fd, kReadsByte + first, kGateByte + 1 - (kReadsByte + first));
    if (held.ok() && !held.value && (one_lock || !lock_data)) return true;
    (void)SetLock(fd, F_UNLCK, from, kReadsByte + kClaimBytes - from);
    return false;
}

Status CheckAndClaim(int fd, const Claims& c) {
    Status s = CheckOthers(fd, c);
    if (s.ok()) s = Claim(fd, c);
    return s;
}

}  // namespace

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

Error Refused(const char* why, Refusal reason, int err) { return Error{why, err, kDosAccessDenied, reason}; }

Result<bool> HeldByOthers(int fd, off_t start, off_t len, short type) {
    struct flock lk = Range(type, start, len);
    if (Sys().fcntl_lock(fd, F_OFD_GETLK, &lk) != 0) {
        return SysError("fcntl(F_OFD_GETLK)", errno);
    }
    return Result<bool>::Ok(lk.l_type != F_UNLCK);
}

Status SetLock(int fd, short type, off_t start, off_t len) {
    struct flock lk = Range(type, start, len);
    if (Sys().fcntl_lock(fd, F_OFD_SETLK, &lk) == 0) return Status::Ok();
    const int err = errno;
    if (err == EAGAIN || err == EACCES) return Refused("fcntl(F_OFD_SETLK)", Refusal::Lock, err);
    return SysError("fcntl(F_OFD_SETLK)", err);
}

Status TakeGate(int fd) {
    auto deadline = std::chrono::steady_clock::now() + kGateWait;
    for (;;) {
        Status s = SetLock(fd, F_WRLCK, kGateByte);
        if (s.ok()) return s;
        if (s.error.refusal != Refusal::Lock) return s;
        if (std::chrono::steady_clock::now() >= deadline) return Refused("gate", Refusal::Gate);
        std::this_thread::sleep_for(kGateRetry);
    }
}

int OpenGateDescriptor(At at) { return Sys().openat(at.dir, at.name, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0); }

// The lease check of an exclusive open sees every descriptor of the file.
// Made before the gate, two exclusive openers arriving together each see
// the other's descriptor and both are refused. So an open that holds the
// gate on its own descriptor asks for the lease under the gate, and on a
// refusal leaves the gate to go with that descriptor when the caller closes
// it: the rival waiting for the gate then finds the descriptor gone, or
// going (CheckNoOtherOpenUnderGate). Only an open that needs a gate
// descriptor of its own (read access) must ask first, before that
// descriptor exists.
Status Admit(int fd, At at, Access access, const Claims& c, FileWas was, bool lock_data) {
    const bool exclusive = c.denies_read && c.denies_write && was == FileWas::There;
    if (!exclusive && ClaimThenCheck(fd, c, lock_data)) return Status::Ok();
    const bool own_gate = access == Access::Read;
    if (exclusive && own_gate) {
        Status s = CheckNoOtherOpen(fd);
        if (!s.ok()) return s;
    }
    int gate = own_gate ? OpenGateDescriptor(at) : fd;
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
    if (s.ok() && lock_data) s = SetLock(fd, F_WRLCK, 0, kBase);
    return s;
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

}  // namespace host::share
