// DOS sharing modes and byte-range locks on the files of this host (see
// share_locks.cpp for how they map onto OFD locks and why).
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "host/dosfs.h"
#include "host/prior_lstat.h"
#include "host/result.h"

namespace host::share {

using dosfs::Access;
using dosfs::Share;

// Where a call finds its file: a name in a held folder (dir, its
// descriptor), or a path (dir AT_FDCWD); and what the folder lets others
// do there (see "Names others may have put there" in share.cpp).
struct At {
    int dir = AT_FDCWD;
    const char* name = "";
    bool others_write = false;  // users other than its owner may write into the folder
    bool sticky = false;        // and only an entry's owner may remove or rename it
};

// What an open found when it opened its file: which file it is, and the
// file's modification time and length at that moment.
struct OpenRecord {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec modified {};
    off_t size = 0;
    mode_t mode = 0;      // its permission bits
    blkcnt_t blocks = 0;  // 512-byte blocks it took
};

struct Opened {
    int fd = -1;
    OpenRecord record;
};

// Opens an existing file under a sharing mode; never creates one. A conflict
// with another open, or write access to a read-only file (also as root),
// gives dos 5. prior is what the caller's lstat of the name found a moment
// before, if it made one; it spares the open its own look.
Result<Opened> OpenShared(At at, Access access, Share share, const PriorLstat& prior = {});

// Creates a regular file (mode less the umask) or, for an existing one,
// checks sharing first and cuts it to length 0 only after the check passed.
// The open is read-write in compatibility mode, and its data range is
// write-locked while it lasts (dos 5 when another holder has locked any of
// it), so a file server that checks locks keeps its clients out too.
// *made_new tells whether the open made a new entry.
Result<Opened> CreateShared(At at, const PriorLstat& prior = {}, bool* made_new = nullptr, unsigned mode = 0666);

// Closes a descriptor opened here; its claims go with it. A failed close
// (a write-back error that the file system reports only now) comes back;
// the descriptor is gone all the same.
Status Close(int fd);

// Gives dos 5 when another holder has write-locked any byte of
// [pos, pos + len); a shared (read) lock stops no read.
Status ProbeRange(int fd, std::uint64_t pos, std::uint64_t len);

// Deletes a file; dos 5 when it is read-only or another open holds it.
Status Delete(At at, const PriorLstat& prior = {});

// True when the owner write bit of the file is clear.
bool IsReadOnly(const std::string& path);

}  // namespace host::share
