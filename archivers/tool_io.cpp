// host gap: see tool_io.h.
#include "tool_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace archivers::io {

bool IsProgramFile(const std::string& host_path) {
    struct stat st;
    // stat follows links, so a linked program passes; folders can carry execute permission too,
    // hence the check for a regular file.
    if (stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return access(host_path.c_str(), X_OK) == 0;
}

std::string RealPath(const std::string& host_path) {
    char buf[PATH_MAX];
    // Any failure gives "", an unsearchable folder as well.
    if (realpath(host_path.c_str(), buf) == nullptr) return "";
    return buf;
}

std::string OwnRealPath() { return RealPath("/proc/self/exe"); }

}  // namespace archivers::io
