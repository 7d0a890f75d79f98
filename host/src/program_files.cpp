// Program files, folders and redirections on host paths: what cmdshell and
// the archiver stand-ins need to find and start programs.
#include <algorithm>
#include <cerrno>
#include <climits>

#include "host/process.h"
#include "host/sys.h"

namespace host::process {

namespace {

int RedirectFlags(RedirectMode mode) {
    switch (mode) {
    case RedirectMode::Read: return O_RDONLY;
    case RedirectMode::Truncate: return O_WRONLY | O_CREAT | O_TRUNC;
    case RedirectMode::Append: return O_WRONLY | O_CREAT | O_APPEND;
    }
    return O_RDONLY;
}

}  // namespace

Status RedirectStandard(StdStream stream, const std::string& host_path, RedirectMode mode) {
    int fd = Sys().open(host_path.c_str(), RedirectFlags(mode) | O_CLOEXEC, 0666);
    if (fd < 0) return SysError("open", errno);
    int target = stream == StdStream::Input ? STDIN_FILENO : STDOUT_FILENO;
    // Started with the handle closed, the open may land on it already; then
    // it only has to survive the exec.
    if (fd == target) {
        Sys().fcntl_int(fd, F_SETFD, 0);
        return Status::Ok();
    }
    // dup2 clears close-on-exec on the copy, so the child inherits it.
    if (Sys().dup2(fd, target) < 0) {
        int err = errno;
        Sys().close(fd);
        return SysError("dup2", err);
    }
    Sys().close(fd);
    return Status::Ok();
}

bool IsProgramFile(const std::string& host_path) {
    struct stat st;
    if (Sys().stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return Sys().access(host_path.c_str(), X_OK) == 0;
}

std::vector<std::string> ListDirectory(const std::string& host_dir) {
    std::vector<std::string> names;
    DIR* dir = Sys().opendir(host_dir.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = Sys().readdir(dir)) names.emplace_back(entry->d_name);
    Sys().closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string WorkingDirectory() {
    char buf[PATH_MAX];
    if (Sys().getcwd(buf, sizeof buf) == nullptr) return ".";
    return buf;
}

std::string RealPath(const std::string& host_path) {
    char buf[PATH_MAX];
    if (Sys().realpath(host_path.c_str(), buf) == nullptr) return "";
    return buf;
}

}  // namespace host::process
