#include "station.h"

#include "child_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace harness {

namespace {

// Long enough for a loaded machine; short enough that a station that never
// answers or never ends fails its test instead of hanging it.
constexpr int kAnswerMs = 10000;
constexpr int kEndMs = 5000;

int MsLeft(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Station::Station(const std::string& holdfile_path, const std::vector<std::string>& args) {
    // Everything the child needs is built before the fork.
    std::vector<std::string> argv{holdfile_path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> arg_ptrs = PointersTo(argv);

    // Close-on-exec, so the programs under test do not inherit a station's
    // pipes and keep it from seeing its release.
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("Station: pipe: ") + std::strerror(errno));
    }
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]);
        close(down[1]);
        throw std::runtime_error(std::string("Station: pipe: ") + std::strerror(errno));
    }
    pid_ = fork();
    if (pid_ < 0) {
        close(down[0]);
        close(down[1]);
        close(up[0]);
        close(up[1]);
        throw std::runtime_error(std::string("Station: fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        ResetChildSignals();
        dup2(down[0], 0);
        dup2(up[1], 1);
        execv(arg_ptrs[0], arg_ptrs.data());
        _exit(127);
    }
    close(down[0]);
    close(up[1]);
    to_child_ = down[1];

    // The answer comes once the file is held, so no waiting by the clock.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    for (;;) {
        pollfd pfd{up[0], POLLIN, 0};
        const int ready = poll(&pfd, 1, MsLeft(end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c;
        const ssize_t got = read(up[0], &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || c == '\n') break;
        answer_ += c;
    }
    close(up[0]);
}

void Station::Release() {
    if (to_child_ >= 0) {
        IgnoreSigpipe ignore_sigpipe;  // a station that is gone already
        (void)!write(to_child_, "\n", 1);
        close(to_child_);
        to_child_ = -1;
    }
    if (pid_ > 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndMs);
        int status = 0;
        for (;;) {
            const pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_ || (got < 0 && errno != EINTR)) break;
            if (MsLeft(end) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pid_ = -1;
    }
}

Station::~Station() { Release(); }

}  // namespace harness
