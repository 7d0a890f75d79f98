#include "smb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "child_setup.h"
#include "test_helpers.h"
#include "tool_run.h"

namespace interop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Long enough for a loaded machine; a server or client that takes longer
// is taken as one that cannot run here.
constexpr auto kStartWait = std::chrono::seconds(15);
constexpr auto kAnswerWait = std::chrono::seconds(20);
constexpr auto kEndWait = std::chrono::seconds(5);

// smbd and smbpasswd live in sbin, which an ordinary user's PATH may lack.
std::string FindProgram(const std::string& name) {
    std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/local/sbin";
    std::istringstream parts(dirs);
    for (std::string dir; std::getline(parts, dir, ':');) {
        const std::string path = dir + "/" + name;
        if (!dir.empty() && access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// The end of a log, enough to say why a server did not start.
std::string Tail(const std::string& text) {
    constexpr std::size_t kKeep = 600;
    return text.size() > kKeep ? text.substr(text.size() - kKeep) : text;
}

// A port on the loopback address that nothing listens on now, from the
// kernel, so parallel test runs each get their own.
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(s);
    return port;
}

bool Listens(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<in_port_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return ok;
}

// Forks and runs argv with stdin, stdout and stderr as given (-1: /dev/null).
pid_t Start(std::vector<std::string> argv, int in, int out) {
    std::vector<char*> args = harness::PointersTo(argv);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        harness::ResetChildSignals();
        dup2(in >= 0 ? in : null, 0);
        dup2(out >= 0 ? out : null, 1);
        dup2(out >= 0 ? out : null, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    close(null);
    return pid;
}

// Ends a child: SIGTERM, then SIGKILL when it does not end in time. Only
// a real pid: kill(-1) would reach every process of this user.
void EndChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto end = Clock::now() + kEndWait;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string UserName() {
    const passwd* pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : "";
}

// The settings the README gives for a share used from both sides, and
// everything else kept inside home and on the loopback address.
std::string Config(const std::string& home, const std::string& served, const std::string& other, int port) {
    std::string conf = "[global]\n";
    const std::pair<const char*, std::string> global[] = {
        {"interfaces", "lo"},
        {"bind interfaces only", "yes"},
        {"smb ports", std::to_string(port)},
        {"disable netbios", "yes"},
        {"server role", "standalone server"},
        {"server signing", "mandatory"},
        {"passdb backend", "tdbsam"},
        {"map to guest", "never"},
        {"lock directory", home + "/lock"},
        {"state directory", home + "/state"},
        {"cache directory", home + "/cache"},
        {"private dir", home + "/private"},
        {"pid directory", home + "/pid"},
        {"ncalrpc dir", home + "/ncalrpc"},
        {"usershare path", home + "/usershares"},
        {"log file", home + "/log/smbd.log"},
        {"log level", "1"},
        {"load printers", "no"},
        {"printcap name", "/dev/null"},
        {"disable spoolss", "yes"},
        {"kernel oplocks", "yes"},
        {"strict locking", "yes"},
    };
    for (const auto& [name, value] : global) conf += "  " + std::string(name) + " = " + value + "\n";
    conf += std::string("[") + SmbServer::kShare + "]\n  path = " + served + "\n  read only = no\n";
    if (!other.empty())
        conf += std::string("[") + SmbServer::kOtherShare + "]\n  path = " + other + "\n  read only = no\n";
    return conf;
}

}  // namespace

int FreeLoopbackPort() { return FreePort(); }

std::string MissingTools() {
    // smbd serves each user's files as that user, which takes root.
    if (geteuid() != 0) return "smbd must run as root, and this runs as uid " + std::to_string(geteuid());
    if (FindProgram("smbd").empty() || FindProgram("smbpasswd").empty())
        return "smbd or smbpasswd not found (package samba)";
    const harness::ToolResult probe = harness::RunTool({INTEROP_PYTHON, "-c", "import impacket.smbconnection"});
    if (probe.exit_code != 0) return std::string(INTEROP_PYTHON) + " cannot import impacket (package python3-impacket)";
    return "";
}

SmbServer::SmbServer(const std::string& served, const std::string& home, const std::string& other)
    : home_(home), served_(served), other_(other), user_(UserName()) {
    failure_ = MissingTools();
    if (!failure_.empty()) return;
    for (const char* dir : {"lock", "state", "cache", "private", "pid", "ncalrpc", "usershares", "log"})
        fs::create_directories(home_ + "/" + dir);
    // The kernel's free port may be taken again before smbd binds it;
    // another one is tried then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (StartOn(FreePort())) return;
    }
}

bool SmbServer::StartOn(int port) {
    const std::string conf = home_ + "/smb.conf";
    std::ofstream(conf, std::ios::trunc) << Config(home_, served_, other_, port);
    // The password twice on standard input; -c keeps smbpasswd to this
    // configuration and so to this server's private folder.
    const harness::ToolResult added = harness::RunTool({FindProgram("smbpasswd"), "-c", conf, "-s", "-a", user_},
                                                       std::string(kPassword) + "\n" + kPassword + "\n");
    if (added.exit_code != 0) {
        failure_ = "smbpasswd -a " + user_ + " failed: " + Tail(added.out + added.err);
        return false;
    }
    const std::string log = home_ + "/log/smbd.out";
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Not --no-process-group: smbd ends its children with a signal to its
    // whole process group, which would otherwise be the test's.
    pid_ = Start({FindProgram("smbd"), "--foreground", "--debug-stdout", "-s", conf}, -1, out);
    close(out);
    if (pid_ <= 0) {
        failure_ = "fork failed";
        return false;
    }
    const auto end = Clock::now() + kStartWait;
    int status = 0;
    while (Clock::now() < end) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "smbd ended at once:\n" + Tail(test_helpers::ReadWhole(log));
            return false;
        }
        if (Listens(port)) {
            port_ = port;
            failure_.clear();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    failure_ = "smbd did not listen on port " + std::to_string(port) + ":\n" + Tail(test_helpers::ReadWhole(log));
    Stop();
    return false;
}

void SmbServer::Stop() {
    EndChild(pid_);
    pid_ = -1;
}

void SmbServer::SignalAll(int sig) {
    if (pid_ > 0 && getpgid(pid_) == pid_) kill(-pid_, sig);
}

SmbServer::~SmbServer() {
    SignalAll(SIGCONT);  // a stopped server could not end
    Stop();
}

SmbClient::SmbClient(const SmbServer& server) {
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return;
    }
    pid_ = Start({INTEROP_PYTHON, INTEROP_STATION, std::to_string(server.port()), server.user(), SmbServer::kPassword,
                  SmbServer::kShare},
                 down[0], up[1]);
    close(down[0]);
    close(up[1]);
    to_ = down[1];
    from_ = up[0];
    const std::string ready = ReadLine();
    if (ready != "READY") failure_ = "the SMB client did not log in: " + ready + pending_;
}

std::string SmbClient::ReadLine() {
    const auto end = Clock::now() + kAnswerWait;
    for (;;) {
        const std::size_t at = pending_.find('\n');
        if (at != std::string::npos) {
            std::string line = pending_.substr(0, at);
            pending_.erase(0, at + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || from_ < 0) return "";
        pollfd pfd{from_, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
        char buf[65536];
        const ssize_t got = read(from_, buf, sizeof buf);
        if (got <= 0) {
            std::string rest = pending_;
            pending_.clear();
            return rest;
        }
        pending_.append(buf, static_cast<std::size_t>(got));
    }
}

std::string SmbClient::Do(const std::string& command) {
    if (to_ < 0) return "";
    harness::IgnoreSigpipe ignore;  // a client that is gone answers ""
    const std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return ReadLine();
}

// End of input makes the client log off and end by itself.
void SmbClient::End() {
    if (to_ >= 0) close(to_);
    to_ = -1;
    if (pid_ > 0) {
        const auto end = Clock::now() + kEndWait;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid_, &status, WNOHANG) == 0) EndChild(pid_);
    }
    pid_ = -1;
    if (from_ >= 0) close(from_);
    from_ = -1;
}

SmbClient::~SmbClient() { End(); }

}  // namespace interop
