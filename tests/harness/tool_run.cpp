/*
 * Runs one child process to completion with its three standard streams on pipes, and provides the
 * temporary directories its files can live in. RunTool prepares arguments and environment before
 * the fork; the child then resets its signals, redirects its streams and execs, while the parent
 * feeds and drains the pipes in one poll loop and reaps the child last. BuildEnvironment copies
 * the process-wide environ rather than changing it, so one run's settings do not reach the next.
 */
#include "tool_run.h"

#include "child_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace harness {

namespace {

// An entry without "=" is all name, because find gives npos and substr then takes the whole text.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

void SetEntry(std::vector<std::string>& out, const std::string& entry) {
    const std::string_view name = NameOf(entry);
    for (auto& existing : out) {
        if (NameOf(existing) == name) {
            existing = entry;
            return;
        }
    }
    out.push_back(entry);
}

}  // namespace

// unset_env filters only inherited entries, so a name listed in both arguments ends up set. With
// A=1 and B=2 inherited, unset B and env A=3, B=4, the result is A=3, B=4. When env repeats a
// name, its last entry wins.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& env,
                                          const std::vector<std::string>& unset_env) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view name = NameOf(*e);
        bool removed = false;
        for (const auto& u : unset_env) removed = removed || name == u;
        if (!removed) out.emplace_back(*e);
    }
    for (const auto& entry : env) SetEntry(out, entry);
    return out;
}

// Must run between fork and exec: ignored signals and the blocked mask both survive an exec.
void ResetChildSignals() {
    // The test runner may ignore or block signals; the program under test
    // must start with the ordinary dispositions.
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
        signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The pointers borrow the strings' own storage, so the vector must outlive them and stay
// unmodified until the exec. The final null marks the end of the list for exec.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
    std::vector<char*> ptrs;
    ptrs.reserve(strings.size() + 1);
    for (auto& s : strings) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

ToolResult RunTool(const std::vector<std::string>& argv, const std::string& stdin_data,
                   const std::vector<std::string>& env, const std::string& cwd) {
    if (argv.empty()) throw std::invalid_argument("RunTool: empty argv");
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = BuildEnvironment(env);
    std::vector<char*> arg_ptrs = PointersTo(args);
    std::vector<char*> env_ptrs = PointersTo(envs);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // dup2 clears close-on-exec on descriptors 0 to 2, so the program keeps just those pipe ends.
    // If it also inherited in_pipe[1], it would hold its own input open and never read an end of
    // file.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("RunTool: pipe: ") + std::strerror(errno));
    }
    IgnoreSigpipe ignore_sigpipe;
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("RunTool: fork: ") + std::strerror(errno));
    if (pid == 0) {
        // No controlling terminal: the tool must behave as it does under CI.
        setsid();
        ResetChildSignals();
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Standard error is already redirected, so this message and the one after a failed exec
        // arrive in result.err, with exit code 127. A relative program path containing a slash is
        // resolved from cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            std::perror(cwd.c_str());
            _exit(127);
        }
        execvpe(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        std::perror(arg_ptrs[0]);
        _exit(127);
    }
    // The parent must drop the child's ends: while it held a write end of the output pipes, read
    // could not return 0 and the loop below would not finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    ToolResult result;
    int in_fd = in_pipe[1];
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];
    size_t written = 0;
    if (stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write of a large input could stall here while the program stalls on a full
        // output pipe, leaving both waiting forever.
        fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    }
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        // Finished streams are set to -1, which poll skips with revents 0.
        pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_fd >= 0 && fds[0].revents != 0) {
            const ssize_t n = write(in_fd, stdin_data.data() + written, stdin_data.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // An error such as EPIPE, when the program stops reading early, ends the feeding but
            // not the run. After a partial write, say 6 of 10 bytes, the next round offers the
            // remaining 4.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_data.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        int* readers[2] = {&out_fd, &err_fd};
        std::string* sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            // Testing for any event, not just POLLIN, matters because a hangup may come alone, and
            // the read returning 0 is what closes the stream.
            if (*readers[i] < 0 || fds[i + 1].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(*readers[i], buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(*readers[i]);
                *readers[i] = -1;
            }
        }
    }
    // Waiting comes after draining, since a program blocked on a full pipe would never exit.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ScratchDir::ScratchDir() {
    char templ[] = "/tmp/harness-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        throw std::runtime_error(std::string("ScratchDir: mkdtemp: ") + std::strerror(errno));
    }
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

const std::string& ScratchDir::path() const { return path_; }

std::string ScratchDir::Path(std::string_view rel) const { return path_ + "/" + std::string(rel); }

void ScratchDir::Write(std::string_view rel, std::string_view content) {
    const std::filesystem::path full = Path(rel);
    if (full.has_parent_path()) std::filesystem::create_directories(full.parent_path());
    std::ofstream f(full, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f) throw std::runtime_error("ScratchDir: cannot write " + full.string());
}

std::string ScratchDir::Read(std::string_view rel) const {
    std::ifstream f(Path(rel), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Links are followed, so a dangling one counts as absent, as does a path whose status cannot be
// read.
bool ScratchDir::Exists(std::string_view rel) const {
    std::error_code ec;
    return std::filesystem::exists(Path(rel), ec);
}

}  // namespace harness
