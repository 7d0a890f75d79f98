// DOS sharing modes and byte-range locks on host paths (see share.cpp for how
// they map onto OFD locks and why).
#pragma once

#include <cstdint>
#include <string>

#include "host/result.h"

namespace host::share {

enum class Access { Read = 0, Write = 1, ReadWrite = 2 };
enum class Share { Compat = 0, DenyAll = 1, DenyWrite = 2, DenyRead = 3, DenyNone = 4 };

// Opens an existing file under a sharing mode; never creates one. A conflict
// with another open, or write access to a read-only file (also as root),
// gives dos 5.
Result<int> OpenShared(const std::string& path, Access access, Share share);

// Creates a regular file (mode 0666 less the umask) or, for an existing one,
// checks sharing first and cuts it to length 0 only after the check passed.
// The open is read-write in compatibility mode.
Result<int> CreateShared(const std::string& path);

// Closes a descriptor opened here; its claims go with it.
void Close(int fd);

// Gives dos 5 when another holder has locked any byte of [pos, pos + len).
Status ProbeRange(int fd, std::uint64_t pos, std::uint64_t len);

// Deletes a file; dos 5 when it is read-only or another open holds it.
Status Delete(const std::string& path);

// True when the owner write bit of the file is clear.
bool IsReadOnly(const std::string& path);

}  // namespace host::share
