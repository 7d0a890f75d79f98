// Another station's hold on a file, taken by the test process itself.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "host/dosfs.h"

namespace copytool_test {

// A classic fcntl lock on a byte range, as another program takes it: a
// write lock unless a shared (read) one is asked for.
class RangeLock {
public:
    RangeLock(const std::string& path, off_t start, off_t length, short type = F_WRLCK) {
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << path;
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        EXPECT_EQ(fcntl(fd_, F_SETLK, &lock), 0);
    }
    ~RangeLock() { Release(); }
    RangeLock(const RangeLock&) = delete;
    RangeLock& operator=(const RangeLock&) = delete;
    void Release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// An open under a sharing mode, as another station holds it.
class SharedHold {
public:
    SharedHold(const std::string& path, host::dosfs::Access access, host::dosfs::Share share) {
        const auto opened = host::dosfs::Open(path, access, share);
        EXPECT_TRUE(opened.ok()) << path;
        fd_ = opened.ok() ? opened.value : -1;
    }
    ~SharedHold() { Release(); }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;
    void Release() {
        if (fd_ >= 0) (void)host::dosfs::Close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Another process's write lease on a file that it never gives up when an
// opener breaks it, as a file server does for a client that holds a batch
// oplock and does not answer the break: every open meets the lease until
// the kernel's break time runs out.
class HeldLease {
public:
    explicit HeldLease(const std::string& path) {
        int ready[2], release[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(release, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            signal(SIGIO, SIG_IGN);  // the break notice
            const int fd = open(path.c_str(), O_RDONLY);
            const char got = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'L' : 'E';
            (void)!write(ready[1], &got, 1);
            char c;
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char got = 0;
        EXPECT_EQ(read(ready[0], &got, 1), 1);
        close(ready[0]);
        leased_ = got == 'L';
    }
    ~HeldLease() { Release(); }
    HeldLease(const HeldLease&) = delete;
    HeldLease& operator=(const HeldLease&) = delete;
    bool leased() const { return leased_; }
    void Release() {
        if (release_ >= 0) close(release_);
        release_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool leased_ = false;
};

}  // namespace copytool_test
