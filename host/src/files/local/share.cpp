// Opening, creating and deleting files under the sharing modes: what may
// be opened at all, the open itself, and its admission by the lock
// protocol (share_locks.cpp).
//
// A file whose owner write bit is clear is read-only here even for root:
// the kernel would let root write it (CAP_DAC_OVERRIDE), DOS would not.
#include "host/share.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "host/sys.h"
#include "files/local/share_internal.h"
#include "files/local/share_layout.h"

namespace host::share {
namespace {

bool IsRegular(const struct stat& st) { return S_ISREG(st.st_mode); }
bool OwnerCannotWrite(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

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
        if (err == EWOULDBLOCK) return Refused("open", Refusal::Lease, err);
        return SysError("open", err);
    }
    fd = AboveStandardHandles(fd);
    Status s = Sys().fstat(fd, st) == 0 ? CheckKind(*st, access) : Status(SysError("fstat", errno));
    if (s.ok()) return Result<int>::Ok(fd);
    Sys().close(fd);
    return s.error;
}

// What CheckPath makes of a missing file: an error, or the go-ahead for a
// create.
enum class IfMissing { Fail, WillCreate };

// The stat of path, from the caller's look where that stands for it; 0 or
// the errno.
int StatOf(const std::string& path, const PriorLstat& prior, struct stat* st) {
    if (prior.seen == PriorLstat::Seen::Missing) return prior.err;
    if (prior.seen == PriorLstat::Seen::Present && !S_ISLNK(prior.st.st_mode)) {
        *st = prior.st;
        return 0;
    }
    return Sys().stat(path.c_str(), st) == 0 ? 0 : errno;
}

// Looks before opening so that devices and FIFOs are never opened at all.
// Gives whether the file is there; a missing one is an error unless it is
// about to be created. A look the caller made a moment before (an lstat of
// this very path) stands for the stat, unless it found a link.
Result<bool> CheckPath(const std::string& path, Access access, IfMissing missing, const PriorLstat& prior) {
    struct stat st;
    const int err = StatOf(path, prior, &st);
    if (err != 0) {
        if (err == ENOENT && missing == IfMissing::WillCreate) return Result<bool>::Ok(false);
        return SysError("stat", err);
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
    OpenRecords()[fd.value] = OpenRecord{st.st_dev, st.st_ino, st.st_mtim, st.st_size};
    Status s = Admit(fd.value, path, access, ClaimsFor(access, share), was);
    if (s.ok()) return fd;
    OpenRecords().erase(fd.value);
    Sys().close(fd.value);
    return s.error;
}

}  // namespace

Result<int> OpenShared(const std::string& path, Access access, Share share, const PriorLstat& prior) {
    Result<bool> there = CheckPath(path, access, IfMissing::Fail, prior);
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
Result<int> CreateShared(const std::string& path, const PriorLstat& prior, bool* made_new) {
    if (made_new != nullptr) *made_new = false;
    Result<bool> there = CheckPath(path, Access::ReadWrite, IfMissing::WillCreate, prior);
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
    if (s.ok() && !fresh && Sys().ftruncate(fd.value, 0) != 0) s = SysError("ftruncate", errno);
    if (s.ok()) return fd;
    Close(fd.value);
    return s.error;
}

bool KeptOutByLease(const Error& error) { return error.refusal == Refusal::Lease; }

Status Close(int fd) {
    if (fd < 0) return Status::Ok();
    OpenRecords().erase(fd);
    if (Sys().close(fd) != 0) return SysError("close", errno);
    return Status::Ok();
}

// The file is held while any other open claims reading or writing; every
// open claims at least one of the two.
Status Delete(const std::string& path, const PriorLstat& prior) {
    Result<bool> there = CheckPath(path, Access::Write, IfMissing::Fail, prior);
    if (!there.ok()) return there.error;
    Status s;
    int fd = Sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) return Refused("open", Refusal::Lease, err);
        return SysError("open", err);
    }
    int gate = OpenGateDescriptor(path);
    if (gate >= 0) s = TakeGate(gate);
    if (s.ok()) {
        Result<bool> held = HeldByOthers(fd, kReadsByte, kAccessBytes);
        if (!held.ok())
            s = held.error;
        else if (held.value)
            s = Refused("share", Refusal::Sharing);
        else if (Sys().unlink(path.c_str()) != 0)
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
