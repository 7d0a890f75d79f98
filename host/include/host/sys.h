// The one seam through which the platform layer reaches the kernel.
//
// Every system call that touches files, the terminal or processes goes
// through this table. Tests replace an entry to make a chosen call fail
// (a full disk, a read error in the middle of a file) and put the live
// table back with ResetSysCalls(). Nothing outside host/ uses it directly
// except tests.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace host {

struct SysCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int dirfd, const char* name, int flags, mode_t mode);  // files and folders in a held folder
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t len);
    ssize_t (*write)(int fd, const void* buf, size_t len);
    ssize_t (*pread)(int fd, void* buf, size_t len, off_t pos);
    ssize_t (*pwrite)(int fd, const void* buf, size_t len, off_t pos);
    off_t (*lseek)(int fd, off_t pos, int whence);
    int (*fcntl_lock)(int fd, int cmd, struct flock* lock);  // F_OFD_SETLK, F_OFD_GETLK
    int (*fcntl_int)(int fd, int cmd, int arg);              // F_SETLEASE, F_SETSIG, F_DUPFD_CLOEXEC, F_SETFD
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*fstatat)(int dirfd, const char* name, struct stat* st, int flags);
    int (*ftruncate)(int fd, off_t len);
    int (*unlink)(const char* path);
    int (*unlinkat)(int dirfd, const char* name, int flags);
    int (*link)(const char* from, const char* to);
    int (*rmdir)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    char* (*mkdtemp)(char* templ);
    int (*futimens)(int fd, const struct timespec times[2]);
    int (*access)(const char* path, int mode);
    DIR* (*opendir)(const char* path);
    DIR* (*fdopendir)(int fd);  // takes fd over: closedir closes it
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    char* (*getcwd)(char* buf, size_t size);
    ssize_t (*copy_file_range)(int in, off_t* in_pos, int out, off_t* out_pos, size_t len, unsigned flags);
    // terminal and process
    int (*tcgetattr)(int fd, struct termios* modes);
    int (*tcsetattr)(int fd, int when, const struct termios* modes);
    int (*tcflush)(int fd, int queue);
    int (*ioctl_winsize)(int fd, struct winsize* size);  // TIOCGWINSZ
    int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
    int (*clock_gettime)(clockid_t clock, struct timespec* now);
    pid_t (*fork)();
    int (*execve)(const char* path, char* const argv[], char* const envp[]);
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    int (*pipe2)(int fds[2], int flags);
    ssize_t (*readlink)(const char* path, char* buf, size_t len);
    int (*dup2)(int from, int to);
    char* (*realpath)(const char* path, char* resolved);
    // process groups and the terminal's foreground
    int (*kill)(pid_t pid, int sig);
    int (*setpgid)(pid_t pid, pid_t group);
    pid_t (*tcgetpgrp)(int fd);
    int (*tcsetpgrp)(int fd, pid_t group);
    int (*set_child_subreaper)();  // prctl(PR_SET_CHILD_SUBREAPER, 1)
};

// The table in force. Tests may assign to its members.
SysCalls& Sys();

// Puts the live system calls back.
void ResetSysCalls();

}  // namespace host
