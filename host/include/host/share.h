// DOS sharing modes and byte-range locks on host paths (see share_locks.cpp
// for how they map onto OFD locks and why).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>
#include <time.h>

#include "host/prior_lstat.h"
#include "host/result.h"

namespace host::share {

enum class Access { Read = 0, Write = 1, ReadWrite = 2 };
enum class Share { Compat = 0, DenyAll = 1, DenyWrite = 2, DenyRead = 3, DenyNone = 4 };

// Opens an existing file under a sharing mode; never creates one. A conflict
// with another open, or write access to a read-only file (also as root),
// gives dos 5.
// looked is what the caller's lstat of path found a moment before, if it
// made one; it spares the open its own look.
Result<int> OpenShared(const std::string& path, Access access, Share share, const PriorLstat& prior = {});

// Creates a regular file (mode 0666 less the umask) or, for an existing one,
// checks sharing first and cuts it to length 0 only after the check passed.
// The open is read-write in compatibility mode, and its data range is
// write-locked while it lasts (dos 5 when another holder has locked any of
// it), so a file server that checks locks keeps its clients out too.
// *made_new tells whether the open made a new entry.
Result<int> CreateShared(const std::string& path, const PriorLstat& prior = {}, bool* made_new = nullptr);

// True when an open failed because another opener's lease kept it out for
// all of the wait (a file server's client that holds an oplock and does
// not answer its break): the file is there and in use.
bool KeptOutByLease(const Error& error);

// Closes a descriptor opened here; its claims go with it. A failed close
// (a write-back error that the file system reports only now) comes back;
// the descriptor is gone all the same.
Status Close(int fd);

// What an open made here found when it opened its file: which file it is,
// and the file's modification time and length at that moment.
struct OpenRecord {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec modified {};
    off_t size = 0;  // its length at the open
};

// The record of fd while it is open; nothing for a descriptor not opened
// here.
std::optional<OpenRecord> RecordOf(int fd);

// Gives dos 5 when another holder has write-locked any byte of
// [pos, pos + len); a shared (read) lock stops no read.
Status ProbeRange(int fd, std::uint64_t pos, std::uint64_t len);

// Deletes a file; dos 5 when it is read-only or another open holds it.
Status Delete(const std::string& path, const PriorLstat& prior = {});

// True when the owner write bit of the file is clear.
bool IsReadOnly(const std::string& path);

}  // namespace host::share
