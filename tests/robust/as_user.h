// Other users on the machine: two fixed accounts the tests make once, and
// programs and acts run as one of them (or as root) in a child that drops
// to that user before it runs anything.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace robust {

// Who a child runs as: ids, home folder and umask.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    mode_t umask = 022;
};

// The account of that name, made with useradd as a system user without a
// home (and a group of its own) when it does not exist yet. Safe when
// several test processes ask at once. Empty, with the reason in why, when
// it can neither be found nor made.
std::optional<Identity> EnsureAccount(const std::string& name, std::string& why);

// A program started as who in cwd with exactly the environment env:
// standard input on /dev/null, standard output and error on out_fd, a
// session of its own without a terminal.
pid_t StartAs(const Identity& who, const std::vector<std::string>& argv, const std::string& cwd,
              const std::vector<std::string>& env, int out_fd);

struct RunResult {
    int status = -1;  // as waitpid gives it
    std::string out;  // standard output and error
};

// StartAs to its end, the output gathered; killed after timeout_ms.
RunResult RunAs(const Identity& who, const std::vector<std::string>& argv, const std::string& cwd,
                const std::vector<std::string>& env, int timeout_ms = 30000);

// Runs act in a child as who; true when it returned true.
bool ActAs(const Identity& who, const std::function<bool()>& act);

// A new file with exactly this mode and content; for acts.
bool CreateFile(const std::string& path, const std::string& content, mode_t mode);

// Sanitizer reports of programs run as other users. The suite's log_path
// names a folder only root may write to, so such programs get options that
// put their reports into a folder of the test's that anybody may write to,
// and the reports go to the suite's folder when this ends. Without a
// log_path there is nothing to move.
class SanitizerReports {
public:
    explicit SanitizerReports(const std::string& folder);
    ~SanitizerReports();
    SanitizerReports(const SanitizerReports&) = delete;
    SanitizerReports& operator=(const SanitizerReports&) = delete;
    // ASAN_OPTIONS and UBSAN_OPTIONS entries for the children's environment.
    const std::vector<std::string>& env() const { return env_; }

private:
    struct Moved {
        std::string prefix;  // the report files' name before the program's name
        std::string folder;  // where the suite looks for them
    };
    std::string folder_;
    std::vector<std::string> env_;
    std::vector<Moved> moved_;
};

}  // namespace robust
