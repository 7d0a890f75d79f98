// Opening, creating and deleting files under the sharing modes: what may
// be opened at all, the open itself, and its admission by the lock
// protocol (share_locks.cpp).
//
// A file whose owner write bit is clear is read-only here even for root:
// the kernel would let root write it (CAP_DAC_OVERRIDE), DOS would not.
//
// Names others may have put there
// -------------------------------
//
// The drives are shared: in a folder that users other than its owner may
// write into, any of them can put a name where the user's file is about to
// be written. An open for writing there never writes through a link that
// another user owns (the rule of the kernel's fs.protected_symlinks), and,
// in such a folder with the sticky bit, never into a regular file another
// user owns (fs.protected_regular); anywhere, it never writes through a
// link whose target is missing, which a create would make wherever the
// link points. These hold whatever the sysctls say and for root too, as
// Refusal::Unsafe (dos 5). For example, a co-user of /srv/share puts a
// link 12-25-26.inf -> /home/ann/.bashrc there before Ann's backup runs:
// the copy is refused, and .bashrc is left as it was.
//
// The look at the name (an lstat) decides; the open then refuses to follow
// any link (O_NOFOLLOW) unless the look found one that may be followed, so
// a link put in its place in the moment between is refused as well.
// XXX: a link that may be followed and is replaced by another in that
// moment is followed all the same.
#include "files/local/share.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "files/local/share_internal.h"
#include "files/local/share_layout.h"
#include "host/sys.h"

namespace host::share {
namespace {

bool IsRegular(const struct stat& st) { return S_ISREG(st.st_mode); }
bool OwnerCannotWrite(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }
bool OthersOwn(const struct stat& st) { return st.st_uid != geteuid(); }

// The lstat of the name: the caller's look where it made one, else a look
// now; 0 or the errno.
int LinkLookOf(At at, const PriorLstat& prior, struct stat* st) {
    if (prior.seen == PriorLstat::Seen::Missing) return prior.err;
    if (prior.seen == PriorLstat::Seen::Listed)
        return Sys().fstatat(at.dir, at.name, st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (prior.seen == PriorLstat::Seen::Present) {
        *st = prior.st;
        return 0;
    }
    return Sys().fstatat(at.dir, at.name, st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Whether an open for writing may follow a link at the name: O_NOFOLLOW
// for none, 0 for one that may be followed, or the refusal of one that
// may not.
Result<int> FollowFlagForWrite(At at, const PriorLstat& prior) {
    struct stat st;
    if (LinkLookOf(at, prior, &st) != 0 || !S_ISLNK(st.st_mode)) return Result<int>::Ok(O_NOFOLLOW);
    struct stat target;
    if (Sys().fstatat(at.dir, at.name, &target, 0) != 0 && errno == ENOENT)
        return Refused("dangling link", Refusal::Unsafe, ENOENT);
    if (at.others_write && OthersOwn(st)) return Refused("another's link", Refusal::Unsafe);
    return Result<int>::Ok(0);
}

// A regular file another user owns in a sticky folder others write into
// is theirs to write, not ours (opened without following a link).
Status CheckOwnerForWrite(At at, const struct stat& st, int follow) {
    if (follow == O_NOFOLLOW && at.sticky && at.others_write && OthersOwn(st))
        return Refused("another's file", Refusal::Unsafe);
    return Status::Ok();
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
int OpenWaitingForLease(At at, int flags, unsigned mode) {
    auto deadline = std::chrono::steady_clock::now() + kGateWait;
    for (;;) {
        int fd = Sys().openat(at.dir, at.name, flags, static_cast<mode_t>(mode));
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
Result<int> OpenChecked(At at, int flags, unsigned mode, Access access, struct stat* st) {
    int fd = OpenWaitingForLease(at, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        const int err = errno;
        // Another's lease kept the file for all of the wait: it is in use.
        if (err == EWOULDBLOCK) return Refused("open", Refusal::Lease, err);
        // A link came to the name after the look that found none.
        if (err == ELOOP && (flags & O_NOFOLLOW) != 0) return Refused("link", Refusal::Unsafe, err);
        return SysError("open", err);
    }
    fd = AboveStandardHandles(fd);
    Status s = Sys().fstat(fd, st) == 0 ? CheckKind(*st, access) : Status(SysError("fstat", errno));
    if (s.ok() && access != Access::Read) s = CheckOwnerForWrite(at, *st, flags & O_NOFOLLOW);
    if (s.ok()) return Result<int>::Ok(fd);
    Sys().close(fd);
    return s.error;
}

// What CheckPath makes of a missing file: an error, or the go-ahead for a
// create.
enum class IfMissing { Fail, WillCreate };

// The stat of the name, from the caller's look where that stands for it; 0
// or the errno.
int StatOf(At at, const PriorLstat& prior, struct stat* st) {
    if (prior.seen == PriorLstat::Seen::Missing) return prior.err;
    if (prior.seen == PriorLstat::Seen::Listed) return Sys().fstatat(at.dir, at.name, st, 0) == 0 ? 0 : errno;
    if (prior.seen == PriorLstat::Seen::Present && !S_ISLNK(prior.st.st_mode)) {
        *st = prior.st;
        return 0;
    }
    return Sys().fstatat(at.dir, at.name, st, 0) == 0 ? 0 : errno;
}

// Looks before opening so that devices and FIFOs are never opened at all.
// Gives whether the file is there; a missing one is an error unless it is
// about to be created. A look the caller made a moment before (an lstat of
// this very path) stands for the stat, unless it found a link.
Result<bool> CheckPath(At at, Access access, IfMissing missing, const PriorLstat& prior) {
    // Its kind is checked on the open descriptor, as every open's is.
    if (prior.seen == PriorLstat::Seen::Listed && access == Access::Read) return Result<bool>::Ok(true);
    struct stat st;
    const int err = StatOf(at, prior, &st);
    if (err != 0) {
        if (err == ENOENT && missing == IfMissing::WillCreate) return Result<bool>::Ok(false);
        return SysError("stat", err);
    }
    Status s = CheckKind(st, access);
    if (!s.ok()) return s.error;
    return Result<bool>::Ok(true);
}

Result<Opened> OpenAndAdmit(At at, int flags, unsigned mode, Access access, Share share, bool lock_data = false) {
    const FileWas was = (flags & O_EXCL) != 0 ? FileWas::MadeByThisOpen : FileWas::There;
    struct stat st;
    Result<int> fd = OpenChecked(at, flags, mode, access, &st);
    if (!fd.ok()) return fd.error;
    Status s = Admit(fd.value, at, access, ClaimsFor(access, share), was, lock_data);
    if (s.ok())
        return Result<Opened>::Ok(Opened{
            fd.value, OpenRecord{st.st_dev, st.st_ino, st.st_mtim, st.st_size, st.st_mode & 07777, st.st_blocks}});
    Sys().close(fd.value);
    return s.error;
}

}  // namespace

Result<Opened> OpenShared(At at, Access access, Share share, const PriorLstat& prior) {
    Result<bool> there = CheckPath(at, access, IfMissing::Fail, prior);
    if (!there.ok()) return there.error;
    int flags = access == Access::Read ? O_RDONLY : O_RDWR;
    if (access != Access::Read) {
        Result<int> follow = FollowFlagForWrite(at, prior);
        if (!follow.ok()) return follow.error;
        flags |= follow.value;
    }
    return OpenAndAdmit(at, flags, 0, access, share);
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
Result<Opened> CreateShared(At at, const PriorLstat& prior, bool* made_new, unsigned mode) {
    if (made_new != nullptr) *made_new = false;
    Result<int> follow = FollowFlagForWrite(at, prior);
    if (!follow.ok()) return follow.error;
    Result<bool> there = CheckPath(at, Access::ReadWrite, IfMissing::WillCreate, prior);
    if (!there.ok()) return there.error;
    bool fresh = false;
    Result<Opened> opened;
    if (!there.value) {
        opened = OpenAndAdmit(at, O_RDWR | O_CREAT | O_EXCL, mode, Access::ReadWrite, Share::Compat, true);
        fresh = opened.ok();
        if (fresh && made_new != nullptr) *made_new = true;
        if (!fresh && opened.error.err != EEXIST) return opened;
    }
    if (!fresh)
        opened = OpenAndAdmit(at, O_RDWR | O_CREAT | follow.value, mode, Access::ReadWrite, Share::Compat, true);
    if (!opened.ok()) return opened;
    const int fd = opened.value.fd;
    Status s;
    if (!fresh) {
        if (Sys().ftruncate(fd, 0) != 0)
            s = SysError("ftruncate", errno);
        else
            opened.value.record.size = 0;
    }
    if (s.ok()) return opened;
    (void)Close(fd);
    return s.error;
}

Status Close(int fd) {
    if (fd < 0) return Status::Ok();
    if (Sys().close(fd) != 0) return SysError("close", errno);
    return Status::Ok();
}

// The file is held while any other open claims reading or writing; every
// open claims at least one of the two.
Status Delete(At at, const PriorLstat& prior) {
    Result<bool> there = CheckPath(at, Access::Write, IfMissing::Fail, prior);
    if (!there.ok()) return there.error;
    Status s;
    int fd = Sys().openat(at.dir, at.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) return Refused("open", Refusal::Lease, err);
        return SysError("open", err);
    }
    int gate = OpenGateDescriptor(at);
    if (gate >= 0) s = TakeGate(gate);
    if (s.ok()) {
        Result<bool> held = HeldByOthers(fd, kReadsByte, kAccessBytes);
        if (!held.ok())
            s = held.error;
        else if (held.value)
            s = Refused("share", Refusal::Sharing);
        else if (Sys().unlinkat(at.dir, at.name, 0) != 0)
            s = SysError("unlink", errno);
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
