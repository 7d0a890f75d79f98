#include "as_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tool_run.h"

namespace robust {

namespace {

// The accounts are looked up in the file useradd writes, by passing the
// name service: a cache there could still miss an account another test
// process has just made.
std::optional<Identity> FromPasswdFile(const std::string& name) {
    FILE* file = std::fopen("/etc/passwd", "re");
    if (file == nullptr) return std::nullopt;
    std::optional<Identity> found;
    while (const struct passwd* entry = fgetpwent(file)) {
        if (name == entry->pw_name) found = Identity{entry->pw_uid, entry->pw_gid, "", 022};
    }
    std::fclose(file);
    return found;
}

bool GroupExists(const std::string& name) {
    FILE* file = std::fopen("/etc/group", "re");
    if (file == nullptr) return false;
    bool found = false;
    while (const struct group* entry = fgetgrent(file)) found = found || name == entry->gr_name;
    std::fclose(file);
    return found;
}

std::string UserAdd() {
    for (const char* path : {"/usr/sbin/useradd", "/sbin/useradd"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

bool BecomeIn(const Identity& who) {
    if (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0) return false;
    umask(who.umask);
    return true;
}

}  // namespace

// The two accounts are made once on a machine and kept, not removed at the
// end: ctest runs many test processes at once, and one that removed an
// account would take it from under another that still runs programs as it
// (userdel refuses an account with running processes, or with -f leaves
// their files to a number a new account may get). Fixed names cannot pile
// up. Several processes may make the same account at once: useradd locks
// /etc/passwd and gives up when another holds the lock, and the loser of a
// race finds the name taken; either way the next round looks again.
std::optional<Identity> EnsureAccount(const std::string& name, std::string& why) {
    const std::string useradd = UserAdd();
    if (useradd.empty()) {
        why = "useradd is missing";
        return std::nullopt;
    }
    for (int round = 0; round < 100; ++round) {
        if (std::optional<Identity> found = FromPasswdFile(name)) return found;
        std::vector<std::string> argv = {useradd,        "--system", "--no-create-home", "--home-dir",
                                         "/nonexistent", "--shell",  "/usr/sbin/nologin"};
        // A group of the name, left by a useradd that was stopped halfway,
        // takes the account in; --user-group would refuse to make it again.
        if (GroupExists(name))
            argv.insert(argv.end(), {"--gid", name});
        else
            argv.push_back("--user-group");
        argv.push_back(name);
        const harness::ToolResult made = harness::RunTool(argv);
        if (made.exit_code == 0) continue;
        why = "useradd " + name + ": " + made.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + getpid() % 7 * 10));
    }
    return std::nullopt;
}

pid_t StartAs(const Identity& who, const std::vector<std::string>& argv, const std::string& cwd,
              const std::vector<std::string>& env, int out_fd) {
    // Everything the child needs is built before the fork.
    std::vector<char*> args, envp;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;

    setsid();
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0) _exit(126);
    if (!BecomeIn(who) || chdir(cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

RunResult RunAs(const Identity& who, const std::vector<std::string>& argv, const std::string& cwd,
                const std::vector<std::string>& env, int timeout_ms) {
    RunResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    const pid_t pid = StartAs(who, argv, cwd, env, fds[1]);
    close(fds[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd readable = {fds[0], POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            // Its whole group: the driver's commands run in groups of their own,
            // but a program that hangs is mostly the one started here.
            kill(-pid, SIGKILL);
            result.out += "\n[killed after " + std::to_string(timeout_ms) + " ms]";
            break;
        }
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {}
    return result;
}

bool ActAs(const Identity& who, const std::function<bool()>& act) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(BecomeIn(who) && act() ? 0 : 1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CreateFile(const std::string& path, const std::string& content, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool written =
        fchmod(fd, mode) == 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(fd) == 0 && written;
}

SanitizerReports::SanitizerReports(const std::string& folder) : folder_(folder) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        std::string options = value != nullptr ? value : "";
        const std::size_t at = options.find("log_path=/");
        if (at == std::string::npos || (at > 0 && options[at - 1] != ':')) continue;
        const std::size_t from = at + 9, to = options.find(':', from);
        const std::filesystem::path path = options.substr(from, to - from);
        moved_.push_back({path.filename(), path.parent_path()});
        options.replace(from, path.native().size(), folder_ + "/" + path.filename().native());
        env_.push_back(std::string(name) + "=" + options);
    }
    if (moved_.empty()) return;
    std::filesystem::create_directories(folder_);
    chmod(folder_.c_str(), 01777);
}

SanitizerReports::~SanitizerReports() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename();
        for (const Moved& m : moved_) {
            if (!name.starts_with(m.prefix)) continue;
            std::filesystem::copy_file(entry.path(), m.folder / std::filesystem::path(name), ec);
            break;
        }
    }
}

}  // namespace robust
