/*
 * Starts a program as a child process with its streams, folder, session and file-size limit set,
 * and waits for it within a time limit. Spawn returns the pid at once; WaitBounded takes that pid
 * and reaps the child, killing it first if time runs out. A failed setup step shows up only as
 * exit code 126, a failed execve as 127.
 */
#include "robust_support.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace robust {

pid_t Spawn(const SpawnOptions& options) {
    // Everything the child needs is built before the fork.
    std::vector<std::string> added = {"DOS_DRIVES="};
    added.insert(added.end(), options.env.begin(), options.env.end());
    std::vector<std::string> env = harness::BuildEnvironment(added);
    // These arrays point into options.argv and env, so neither may change before execve.
    std::vector<char*> argv, envp;
    for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;

    // Opened before the chdir below, so relative paths resolve against the caller's folder.
    const int in = options.in_path.empty() ? 0 : open(options.in_path.c_str(), O_RDONLY);
    const int out =
        options.out_fd >= 0 ? options.out_fd : open(options.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    // With no input path, the program starts with descriptor 0 closed.
    if (options.in_path.empty()) close(0);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.own_session) setsid();
    if (options.fsize_limit >= 0) {
        // As a shell's `ulimit -f` leaves it: a write past the limit raises
        // SIGXFSZ, whose default ends the program unless it ignores it.
        signal(SIGXFSZ, SIG_DFL);
        const struct rlimit limit = {static_cast<rlim_t>(options.fsize_limit),
                                     static_cast<rlim_t>(options.fsize_limit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // Waits last, with all other setup done, so one byte releases the child straight into execve;
    // end of file exits 126.
    if (options.gate >= 0) {
        char byte;
        if (read(options.gate, &byte, 1) != 1) _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

bool WaitBounded(pid_t pid, int timeout_ms, int& status) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return true;
        if (got < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > end) {
            // The blocking wait reaps the killed child, so no zombie stays behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace robust
