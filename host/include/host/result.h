// Results of the platform layer.
//
// Every wrapper returns what the system call gave together with the call's
// name and errno, so that the programs above can decide what to say. Where a
// failure also has a DOS meaning (the copy tool and cmdshell report DOS error
// codes), the layer fills `dos` too: the mapping lives here, once. A refusal
// of the layer's own (another open holds the file, a lock, a read-only file)
// names its reason, so that nobody has to guess it from errno.
#pragma once

#include <string>
#include <utility>

namespace host {

// DOS error codes the programs meet.
enum DosCode : int {
    kDosOk = 0,
    kDosFileNotFound = 2,
    kDosPathNotFound = 3,
    kDosTooManyOpen = 4,
    kDosAccessDenied = 5,
    kDosInvalidHandle = 6,
    kDosNotEnoughMemory = 8,
    kDosInvalidDrive = 15,
    kDosNoMoreFiles = 18,
    kDosWriteProtect = 19,
    kDosNotReady = 21,
    kDosReadFault = 30,
    kDosGeneralFailure = 31,
    kDosDiskFull = 39,
    kDosBadNetworkPath = 53,          // the server cannot be reached
    kDosUnexpectedNetworkError = 59,  // the server said something with no file meaning
    kDosNetworkConnectionLost = 64,   // the connection or session went away under a call
    kDosNetworkAccessDenied = 65,     // the login, or the share, was refused
};

// Why the sharing layer refused a call (dos 5 each): another holder stands
// in the way, or the file is one the layer does not open. Where a system
// call met the other holder (a lease, a lock), err keeps its errno; a
// directory's refusal carries EISDIR.
enum class Refusal {
    None,        // no refusal: a system call failed, or the layer found nothing
    Sharing,     // another open's access or sharing mode, or any open at all
                 // for an exclusive open (the lease check)
    Lock,        // another holder's byte-range lock
    Gate,        // another opener kept the sharing gate for all of the wait
    Lease,       // another's lease (a file server's client) kept the open out
                 // for all of the wait
    ReadOnly,    // write access to a file whose owner write bit is clear
    NotRegular,  // a directory, device or FIFO: only regular files open
    Unsafe,      // a write that could reach a file the user did not name: through
                 // a link that leads nowhere, or, in a folder others write into,
                 // through another user's link or (sticky folder) into their file
};

struct Error {
    const char* call = nullptr;       // the system call (or layer step) that failed
    int err = 0;                      // its errno (EISDIR for a refused directory); 0 where no call failed
    int dos = 0;                      // the DOS error code this failure stands for
    Refusal refusal = Refusal::None;  // why the layer refused, if it did
};

// A failure is made from its Error, and a failed Result or Status passes
// its error up in one step, into any other: `return SysError("open", errno);`,
// `if (!opened.ok()) return opened.error;`.
// Both are [[nodiscard]]: a failure dropped unseen is a fault. A caller
// that means to drop one says so: (void)Close(fd);
template <typename T>
struct [[nodiscard]] Result {
    T value{};
    Error error{};
    Result() = default;
    Result(Error e) : error(e) {}  // a failure
    bool ok() const { return error.call == nullptr; }
    static Result Ok(T v) {
        Result r;
        r.value = std::move(v);
        return r;
    }
};

// For calls that give nothing but success or failure.
struct [[nodiscard]] Status {
    Error error{};
    Status() = default;
    Status(Error e) : error(e) {}  // a failure
    bool ok() const { return error.call == nullptr; }
    static Status Ok() { return Status{}; }
};

// The DOS code for an errno: ENOENT 2; ENOTDIR, ENAMETOOLONG and ELOOP 3;
// EMFILE and ENFILE 4; EACCES, EPERM, EROFS, EAGAIN, EBUSY, ETXTBSY, EISDIR,
// EEXIST and ENOTEMPTY 5; EBADF 6; ENOMEM 8; ENODEV and ENXIO 15; EIO 30;
// ENOSPC, EDQUOT and EFBIG 39; 0 gives 0, anything else 31 (general
// failure). A quota (EDQUOT) and a file-size limit (EFBIG) are 39 because to
// the writer they are a disk with no more room.
int DosCodeForErrno(int err);

// An Error for a failed system call, with `dos` from DosCodeForErrno.
Error SysError(const char* call, int err);

}  // namespace host
