// host gap: the directory reads behind the program search. The host
// library's directory search works on DOS names and skips what DOS would,
// but program folders (PATH, our own) are host paths.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "host_gap.h"

namespace cmdshell::io {

bool IsProgramFile(const std::string& host_path) {
    struct stat st;
    if (stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return access(host_path.c_str(), X_OK) == 0;
}

std::vector<std::string> ListDirectory(const std::string& host_dir) {
    std::vector<std::string> names;
    DIR* dir = opendir(host_dir.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string WorkingDirectory() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) return ".";
    return buf;
}

}  // namespace cmdshell::io
