// Another station's hold on a file, taken by the test process itself.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "host/share.h"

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
    SharedHold(const std::string& path, host::share::Access access, host::share::Share share) {
        const auto opened = host::share::OpenShared(path, access, share);
        EXPECT_TRUE(opened.ok()) << path;
        fd_ = opened.ok() ? opened.value : -1;
    }
    ~SharedHold() { Release(); }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;
    void Release() {
        if (fd_ >= 0) host::share::Close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace copytool_test
