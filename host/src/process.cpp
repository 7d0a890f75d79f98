#include "host/process.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include <sys/wait.h>

#include "host/sys.h"
#include "term_breaks.h"

extern char** environ;

namespace host::process {
namespace {

void SetDisposition(int sig, void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Runs in the child between fork and exec: only async-signal-safe calls.
// An exec failure goes back to the parent as the errno on `report`.
[[noreturn]] void ExecChild(const char* path, char* const argv[], int report) {
    SetDisposition(SIGINT, SIG_DFL);
    SetDisposition(SIGQUIT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    Sys().execve(path, argv, environ);
    int err = errno;
    Sys().write(report, &err, sizeof err);
    _exit(127);
}

// The errno the child sent, or 0 when exec succeeded and closed the pipe.
int ReadExecError(int report) {
    int err = 0;
    ssize_t got;
    do {
        got = Sys().read(report, &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

Result<int> Wait(pid_t pid) {
    int status = 0;
    while (Sys().waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Result<int>::Fail(SysError("waitpid", errno));
    }
    return Result<int>::Ok(status);
}

// A fork that fails for want of processes or memory is "too little memory"
// to the programs above.
Error ForkError(int err) {
    Error e = SysError("fork", err);
    if (err == EAGAIN || err == ENOMEM) e.dos = kDosNotEnoughMemory;
    return e;
}

}  // namespace

std::string ProgramDir() {
    char buf[PATH_MAX];
    ssize_t len = Sys().readlink("/proc/self/exe", buf, sizeof buf);
    if (len <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(len));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Result<int> RunAndWait(const std::string& path, const std::vector<std::string>& args) {
    // argv is built before fork: the child must not allocate.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (Sys().pipe2(report, O_CLOEXEC) < 0) return Result<int>::Fail(SysError("pipe2", errno));
    pid_t pid = Sys().fork();
    if (pid < 0) {
        int err = errno;
        Sys().close(report[0]);
        Sys().close(report[1]);
        return Result<int>::Fail(ForkError(err));
    }
    if (pid == 0) ExecChild(path.c_str(), argv.data(), report[1]);
    Sys().close(report[1]);
    int exec_err = ReadExecError(report[0]);
    Sys().close(report[0]);
    Result<int> status = Wait(pid);
    if (exec_err != 0) return Result<int>::Fail(SysError("execve", exec_err));
    return status;
}

void IgnoreBreaks() {
    SetDisposition(SIGINT, SIG_IGN);
    SetDisposition(SIGQUIT, SIG_IGN);
}

void DefaultBreaks() { term::detail::DefaultBreaks(); }

void IgnoreBrokenPipe() { SetDisposition(SIGPIPE, SIG_IGN); }

void IgnoreFileSizeLimit() { SetDisposition(SIGXFSZ, SIG_IGN); }

bool IsTerminal(int fd) {
    termios modes{};
    return Sys().tcgetattr(fd, &modes) == 0;
}

bool IsNullDevice(int fd) {
    struct stat st;
    return Sys().fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = Sys().write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string ReadWaitingByte(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    if (Sys().poll(&waiting, 1, 0) != 1 || (waiting.revents & (POLLIN | POLLHUP)) == 0) return "";
    char byte = 0;
    ssize_t n;
    do {
        n = Sys().read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? std::string(1, byte) : "";
}

}  // namespace host::process
