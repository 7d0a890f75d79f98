// What the files of the sharing layer share among themselves: the lock
// protocol (share_locks.cpp) as opening, creating and deleting (share.cpp)
// use it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <chrono>
#include <string>

#include "files/local/share.h"
#include "host/result.h"

namespace host::share {

// How long an open waits for another opener's gate or lease to go, and how
// often it asks again meanwhile.
constexpr auto kGateWait = std::chrono::seconds(2);
constexpr auto kGateRetry = std::chrono::milliseconds(10);

// The bytes an open claims, from its access and its sharing mode.
struct Claims {
    bool reads = false;
    bool writes = false;
    bool denies_read = false;
    bool denies_write = false;
};

Claims ClaimsFor(Access access, Share share);

// A refusal of this layer: dos 5 and its reason. err is the errno of the
// call that met the other holder (EISDIR for a directory, as the open of
// one gives), or 0 where the layer itself found it.
Error Refused(const char* why, Refusal reason, int err = 0);

// True when another open file description holds a lock on the range that
// would conflict with one of this type: any lock for F_WRLCK, a write lock
// for F_RDLCK.
Result<bool> HeldByOthers(int fd, off_t start, off_t len, short type = F_WRLCK);

// A lock that meets another holder's lock is refused with Refusal::Lock
// (the kernel says EAGAIN, or EACCES on some file systems).
Status SetLock(int fd, short type, off_t start, off_t len = 1);

// Takes the gate, waiting a little for another opener to finish; one that
// keeps it for all of the wait refuses the open (Refusal::Gate).
Status TakeGate(int fd);

// A read-write descriptor for the gate of a read-only open, or -1 when the
// file cannot be opened for writing (then the gate is skipped).
int OpenGateDescriptor(At at);

// Whether the open made the file it opens (O_EXCL). Such a file had no
// other open when it was made, so there is none for a lease check to find,
// and without one an exclusive open can claim first like any other.
enum class FileWas { There, MadeByThisOpen };

// Runs check and claim under the gate, taken on fd itself when it can
// write, else on a descriptor of its own; with lock_data it also
// write-locks the whole data range below the sharing bytes (a create).
Status Admit(int fd, At at, Access access, const Claims& c, FileWas was, bool lock_data = false);

}  // namespace host::share
