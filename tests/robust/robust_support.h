// Pieces the robustness tests share: programs started as other stations,
// bounded waits for them, and data whose every byte says where it belongs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "copytool_fixture.h"
#include "station.h"
#include "test_helpers.h"
#include "tool_run.h"

namespace robust {

using test_helpers::Bin;
using test_helpers::CountOf;
using test_helpers::FileExists;
using test_helpers::ModTime;
using test_helpers::ReadWhole;
using test_helpers::SameTime;
using test_helpers::Upper;

// The copy tool tests' texts and file times.
using copytool_test::kLockPrompt;
using copytool_test::SetOddTime;

// The byte at absolute position pos: a copy that repeats, drops or moves a
// block, or holds bytes from elsewhere, shows.
inline char PatternByte(std::uint64_t pos) {
    return static_cast<char>((pos * 7 + pos / 8192 * 13 + pos / 65536) % 251);
}

inline std::string Pattern(std::size_t size, std::uint64_t from = 0) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = PatternByte(from + i);
    return data;
}

// A program started as another station: standard input from /dev/null (or a file),
// standard output and error into one file, in a working directory. With a
// gate (the read end of a pipe), the child waits until the pipe's write end
// is closed and only then runs the program, so several start together.
struct SpawnOptions {
    std::vector<std::string> argv;
    std::string cwd;
    std::string out_path;
    int gate = -1;
    long fsize_limit = -1;              // RLIMIT_FSIZE for the program, SIGXFSZ at its default
    std::string in_path = "/dev/null";  // standard input; empty: closed
    std::vector<std::string> env = {};  // added to the environment
    bool own_session = false;           // a session of its own, without a controlling terminal
    int out_fd = -1;                    // standard output and error on this descriptor instead of out_path
};

pid_t Spawn(const SpawnOptions& options);

// Waits up to timeout_ms for the child; a child still running then is
// killed and reaped, and false comes back.
bool WaitBounded(pid_t pid, int timeout_ms, int& status);

// Waits until cond() holds or timeout_ms passes.
template <typename Cond>
bool WaitUntil(Cond cond, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Another program's classic fcntl write lock on a byte range, held by a
// running holdfile until Release.
class HeldRangeLock : public harness::Station {
public:
    HeldRangeLock(const std::string& path, long start, long length)
        : harness::Station(Bin("holdfile"), {"lock", std::to_string(start), std::to_string(length), path}) {}
    bool locked() const { return answer() == "LOCKED"; }
};

class RobustTest : public ::testing::Test {
protected:
    harness::ScratchDir dir;
};

}  // namespace robust
