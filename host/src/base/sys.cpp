/*
 * Holds the table of function pointers through which the host code reaches the system. Sys() hands
 * out the one table by reference, so an entry replaced there changes later calls through it, until
 * ResetSysCalls() fills the table with the live functions again.
 */
#include "host/sys.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace host {
namespace {

// open, openat, fcntl, ioctl and prctl are variadic, so a pointer with fixed parameters cannot
// point at them directly; these wrappers give them one signature each.
int LiveOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int LiveOpenAt(int dirfd, const char* name, int flags, mode_t mode) { return ::openat(dirfd, name, flags, mode); }
int LiveFcntlLock(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }
int LiveFcntlInt(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int LiveWinsize(int fd, struct winsize* size) { return ::ioctl(fd, TIOCGWINSZ, size); }
// Orphaned descendants are then reparented to this process, which can wait for them. The L
// suffixes matter: prctl reads its variadic arguments as longs.
int LiveSubreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L); }

SysCalls Live() {
    // Value-initialised, so an entry not assigned below is null rather than garbage.
    SysCalls s{};
    s.open = LiveOpen;
    s.openat = LiveOpenAt;
    s.close = ::close;
    s.read = ::read;
    s.write = ::write;
    s.pread = ::pread;
    s.pwrite = ::pwrite;
    s.lseek = ::lseek;
    s.fcntl_lock = LiveFcntlLock;
    s.fcntl_int = LiveFcntlInt;
    s.fstat = ::fstat;
    s.stat = ::stat;
    s.lstat = ::lstat;
    s.fstatat = ::fstatat;
    s.ftruncate = ::ftruncate;
    s.unlink = ::unlink;
    s.unlinkat = ::unlinkat;
    s.link = ::link;
    s.rmdir = ::rmdir;
    s.mkdir = ::mkdir;
    s.mkdtemp = ::mkdtemp;
    s.futimens = ::futimens;
    s.access = ::access;
    s.opendir = ::opendir;
    s.fdopendir = ::fdopendir;
    s.readdir = ::readdir;
    s.closedir = ::closedir;
    s.getcwd = ::getcwd;
    s.copy_file_range = ::copy_file_range;
    // terminal and process
    s.tcgetattr = ::tcgetattr;
    s.tcsetattr = ::tcsetattr;
    s.tcflush = ::tcflush;
    s.ioctl_winsize = LiveWinsize;
    s.poll = ::poll;
    s.clock_gettime = ::clock_gettime;
    s.fork = ::fork;
    s.execve = ::execve;
    s.waitpid = ::waitpid;
    s.pipe2 = ::pipe2;
    s.readlink = ::readlink;
    s.dup2 = ::dup2;
    s.realpath = ::realpath;
    s.kill = ::kill;
    s.setpgid = ::setpgid;
    s.tcgetpgrp = ::tcgetpgrp;
    s.tcsetpgrp = ::tcsetpgrp;
    s.set_child_subreaper = LiveSubreaper;
    return s;
}

// Filled during static initialisation: another source file's static initialiser that calls Sys()
// may run earlier and find null entries.
SysCalls g_sys = Live();

}  // namespace

SysCalls& Sys() { return g_sys; }
void ResetSysCalls() { g_sys = Live(); }

}  // namespace host
