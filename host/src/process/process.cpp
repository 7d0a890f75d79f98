#include "host/process.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <functional>

#include <sys/wait.h>

#include "host/ending.h"
#include "host/sys.h"
#include "signals/term_breaks.h"

extern char** environ;

namespace host::process {
namespace {

void SetDisposition(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Runs in the child between fork and exec: only async-signal-safe calls.
// A command of its own group takes the terminal's foreground when the
// caller held it, so that it reads keys and Ctrl+C and Ctrl+Z reach it. An
// exec failure goes back to the parent as the errno on `report`.
[[noreturn]] void ExecChild(const char* path, char* const argv[], int report, bool own_group, int foreground_tty) {
    if (own_group) {
        Sys().setpgid(0, 0);
        if (foreground_tty >= 0) Sys().tcsetpgrp(foreground_tty, getpid());  // SIGTTOU is blocked here
    }
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN || sig == SIGINT || sig == SIGQUIT) SetDisposition(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    Sys().execve(path, argv, environ);
    int err = errno;
    Sys().write(report, &err, sizeof err);
    _exit(127);
}

// The command running in a group of its own, for the signal handler: its
// group (0 when none) and the terminal it was given.
volatile pid_t g_command = 0;
volatile int g_command_tty = -1;

// Takes the terminal's foreground back to the caller's group (or hands it
// to a group), which a background group may do only with SIGTTOU blocked.
void SetForeground(int tty, pid_t group) {
    if (tty < 0) return;
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    Sys().tcsetpgrp(tty, group);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The terminal whose foreground the caller holds, or -1: the one the
// terminal layer opened, else a standard handle (a terminal the layer
// leaves alone, TERM=dumb, still stops a background reader).
int ForegroundTerminal() {
    for (int fd : {term::detail::TerminalFd(), 0, 1, 2}) {
        if (fd >= 0 && Sys().tcgetpgrp(fd) == getpgrp()) return fd;
    }
    return -1;
}

void PauseTenMs() {
    timespec ten{0, 10'000'000};
    nanosleep(&ten, nullptr);
}

// The command was stopped (Ctrl+Z reaches only its group): the caller
// stops too, so the shell gets its prompt back; once continued it hands
// the terminal to the command again and continues it.
void StopWithCommand(pid_t pid, const std::function<void()>& resumed) {
    const int tty = g_command_tty;
    SetForeground(tty, getpgrp());
    raise(SIGTSTP);
    if (resumed) resumed();
    SetForeground(tty, pid);
    Sys().kill(-pid, SIGCONT);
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
        if (errno != EINTR) return SysError("waitpid", errno);
    }
    return Result<int>::Ok(status);
}

// Waits for a command of its own group, which may stop and go on.
Result<int> WaitForJob(pid_t pid, const std::function<void()>& resumed) {
    for (;;) {
        int status = 0;
        if (Sys().waitpid(pid, &status, WUNTRACED) < 0) {
            if (errno == EINTR) continue;
            return SysError("waitpid", errno);
        }
        if (!WIFSTOPPED(status)) return Result<int>::Ok(status);
        StopWithCommand(pid, resumed);
    }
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

Result<int> RunAndWait(const std::string& path, const std::vector<std::string>& args, Group group,
                       const std::function<void()>& resumed) {
    // argv is built before fork: the child must not allocate.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const bool own = group == Group::Own;
    int tty = -1;
    if (own) {
        // Whatever the command leaves behind when it ends (a program of
        // the interpreter's) becomes ours to wait for (PR_SET_CHILD_SUBREAPER).
        static const bool subreaper = Sys().set_child_subreaper() == 0;
        (void)subreaper;
        tty = ForegroundTerminal();
    }
    // No ending signal between the fork and the note of the command.
    sigset_t held, before;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTOU}) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &before);

    int report[2];
    if (Sys().pipe2(report, O_CLOEXEC) < 0) {
        int err = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return SysError("pipe2", err);
    }
    pid_t pid = Sys().fork();
    if (pid < 0) {
        int err = errno;
        Sys().close(report[0]);
        Sys().close(report[1]);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return ForkError(err);
    }
    if (pid == 0) ExecChild(path.c_str(), argv.data(), report[1], own, tty);
    if (own) {
        Sys().setpgid(pid, pid);  // as the child does, whichever comes first
        g_command_tty = tty;
        g_command = pid;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    Sys().close(report[1]);
    int exec_err = ReadExecError(report[0]);
    Sys().close(report[0]);
    Result<int> status = own ? WaitForJob(pid, resumed) : Wait(pid);
    if (own && status.ok() && WIFSIGNALED(status.value) && WTERMSIG(status.value) == SIGHUP) {
        // The terminal hung up: the kernel told the command's group and the
        // session leader, which forwards it only when it is a job-control
        // shell. The caller ends the same way, through its ending handler,
        // which ends what is left of the group.
        raise(SIGHUP);
    }
    if (own) {
        g_command = 0;
        SetForeground(tty, getpgrp());
    }
    if (exec_err != 0) return SysError("execve", exec_err);
    return status;
}

namespace detail {

void EndRunningCommand(int sig) {
    const pid_t group = g_command;
    if (group <= 0) return;
    g_command = 0;
    Sys().kill(-group, sig);
    Sys().kill(-group, SIGCONT);
    // Every one of the group is our child by now, or soon: wait until none
    // is left; one that outlives a few seconds is killed.
    for (int round = 0;; ++round) {
        int status = 0;
        pid_t got = Sys().waitpid(-group, &status, WNOHANG);
        if (got < 0 && errno == ECHILD && (Sys().kill(-group, 0) < 0 || round > 500)) break;
        if (got > 0) continue;
        if (round == 300) Sys().kill(-group, SIGKILL);
        PauseTenMs();
    }
    SetForeground(g_command_tty, getpgrp());
}

}  // namespace detail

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

// A handle that is not open, or fails, has ended as much as one at its end.
std::string ReadWaitingByte(int fd, bool* ended) {
    bool at_end = false;
    std::string byte_read;
    pollfd waiting{fd, POLLIN, 0};
    if (Sys().poll(&waiting, 1, 0) != 1) return "";
    if (waiting.revents & (POLLNVAL | POLLERR)) {
        at_end = true;
    } else if (waiting.revents & (POLLIN | POLLHUP)) {
        char byte = 0;
        ssize_t n;
        do {
            n = Sys().read(fd, &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1) byte_read.assign(1, byte);
        at_end = n == 0 || (n < 0 && errno != EAGAIN);
    }
    if (at_end && ended != nullptr) *ended = true;
    return byte_read;
}

bool IsOpen(int fd) {
    struct stat st;
    return Sys().fstat(fd, &st) == 0 || errno != EBADF;
}

// A wait is a point where an ending held back for a file on a server is
// taken up (host/ending.h).
void WaitForInput(int fd, int timeout_ms) {
    ending::EndIfPending();
    pollfd waiting{fd, POLLIN, 0};
    Sys().poll(&waiting, 1, timeout_ms);
    ending::EndIfPending();
}

}  // namespace host::process
