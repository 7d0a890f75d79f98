// host gap: process and directory plumbing that the host library does not
// offer yet. It lives in redirect_io.cpp and lookup_io.cpp so that it can
// move into host/ as it stands.
#pragma once

#include <string>
#include <vector>

#include "host/result.h"

namespace cmdshell::io {

enum class StdStream { Input, Output };
enum class OpenMode { Read, Truncate, Append };

// Opens a host file in the given mode and puts it in place of standard input
// or output, for this process and every child it starts.
host::Status Redirect(StdStream stream, const std::string& host_path, OpenMode mode);

// True for a regular file (or a link to one) that may be executed.
bool IsProgramFile(const std::string& host_path);

// The names in a directory, in byte order; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& host_dir);

// The working directory, or "." when it cannot be told.
std::string WorkingDirectory();

}  // namespace cmdshell::io
