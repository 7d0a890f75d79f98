// host gap: opening redirection targets and putting them in place of the
// standard handles. Only these few calls; they belong in host/process.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host_gap.h"

namespace cmdshell::io {

namespace {

int OpenFlags(OpenMode mode) {
    switch (mode) {
    case OpenMode::Read: return O_RDONLY;
    case OpenMode::Truncate: return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::Append: return O_WRONLY | O_CREAT | O_APPEND;
    }
    return O_RDONLY;
}

}  // namespace

host::Status Redirect(StdStream stream, const std::string& host_path, OpenMode mode) {
    int fd = open(host_path.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
    if (fd < 0) return host::Status::Fail(host::SysError("open", errno));
    int target = stream == StdStream::Input ? STDIN_FILENO : STDOUT_FILENO;
    // Started with the handle closed, the open may land on it already; then
    // it only has to survive the exec.
    if (fd == target) {
        fcntl(fd, F_SETFD, 0);
        return host::Status::Ok();
    }
    // dup2 clears close-on-exec on the copy, so the child inherits it.
    if (dup2(fd, target) < 0) {
        int err = errno;
        close(fd);
        return host::Status::Fail(host::SysError("dup2", err));
    }
    close(fd);
    return host::Status::Ok();
}

}  // namespace cmdshell::io
