// host gap: file checks for finding the host's archiver in PATH. They belong
// in host/process next to ProgramDir.
#pragma once

#include <string>

namespace archivers::io {

// True for a regular file (or a link to one) that may be executed.
bool IsProgramFile(const std::string& host_path);

// The path with every link resolved, or "" when it does not exist.
std::string RealPath(const std::string& host_path);

// The resolved path of the running program.
std::string OwnRealPath();

}  // namespace archivers::io
