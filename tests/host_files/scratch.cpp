#include "scratch.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/drives.h"
#include "host/sys.h"

namespace fs = std::filesystem;
using host::share::Access;
using host::share::Share;

void Scratch::SetUp() {
    char tmpl[] = "/tmp/host_files.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmpl, real), nullptr);
    dir_ = real;
    saved_cwd_ = fs::current_path().string();
    if (const char* d = getenv("DOS_DRIVES")) {
        had_drives_ = true;
        saved_drives_ = d;
    }
    MapDrives("");
}

void Scratch::TearDown() {
    host::ResetSysCalls();
    fs::current_path(saved_cwd_);
    if (had_drives_) setenv("DOS_DRIVES", saved_drives_.c_str(), 1);
    else unsetenv("DOS_DRIVES");
    host::drives::Reload();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void Scratch::Put(const std::string& name, const std::string& content) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << name;
}

std::string Scratch::Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Scratch::Exists(const std::string& name) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(Path(name), ec));
}

void Scratch::MapDrives(const std::string& value) const {
    if (value.empty()) unsetenv("DOS_DRIVES");
    else setenv("DOS_DRIVES", value.c_str(), 1);
    host::drives::Reload();
}

void Scratch::ChangeDir(const std::string& dir) const {
    fs::current_path(dir);
    host::drives::Reload();
}

Station::Station(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]); close(in[1]); close(out[0]); close(out[1]);
        std::string program = std::string(TARNWELD_BIN_DIR) + "/holdfile";
        std::vector<char*> argv{program.data()};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') answer_ += c;
    close(out[0]);
}

void Station::Release() {
    if (to_child_ >= 0) {
        (void)!write(to_child_, "\n", 1);
        close(to_child_);
        to_child_ = -1;
    }
    if (pid_ > 0) {
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

Station::~Station() { Release(); }

std::string AccessWord(Access access) {
    switch (access) {
    case Access::Read: return "r";
    case Access::Write: return "w";
    case Access::ReadWrite: return "rw";
    }
    return "?";
}

std::string ShareWord(Share share) {
    switch (share) {
    case Share::Compat: return "compat";
    case Share::DenyAll: return "all";
    case Share::DenyWrite: return "write";
    case Share::DenyRead: return "read";
    case Share::DenyNone: return "none";
    }
    return "?";
}

std::vector<std::string> HoldArgs(Access access, Share share, const std::string& path) {
    return {AccessWord(access), ShareWord(share), path};
}
