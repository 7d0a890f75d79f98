/*
 * Keeps each test's files, working directory and DOS_DRIVES apart from the next one's, and words
 * the arguments for a second station. SetUp saves the process-wide state that TearDown puts back.
 * Whatever changes DOS_DRIVES or the working directory here reloads the drive table afterwards.
 */
#include "scratch.h"

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "host/drives.h"
#include "host/sys.h"

namespace fs = std::filesystem;
using host::dosfs::Access;
using host::dosfs::Share;

void Scratch::SetUp() {
    char real[PATH_MAX];
    ASSERT_NE(realpath(scratch_.path().c_str(), real), nullptr);
    dir_ = real;
    saved_cwd_ = fs::current_path().string();
    // Copied before MapDrives unsets it, as getenv's pointer may not outlive a change to the
    // environment.
    if (const char* d = getenv("DOS_DRIVES")) {
        had_drives_ = true;
        saved_drives_ = d;
    }
    MapDrives("");
}

void Scratch::TearDown() {
    host::ResetSysCalls();
    fs::current_path(saved_cwd_);
    // The flag tells a variable that was set but empty from one that was unset.
    if (had_drives_)
        setenv("DOS_DRIVES", saved_drives_.c_str(), 1);
    else
        unsetenv("DOS_DRIVES");
    host::drives::Reload();
}

void Scratch::Put(const std::string& name, const std::string& content) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << name;
}

std::string Scratch::Get(const std::string& name) const { return scratch_.Read(name); }

bool Scratch::Exists(const std::string& name) const {
    std::error_code ec;
    // The link itself is looked at, so a dangling one exists; a failed look counts as absent.
    return fs::exists(fs::symlink_status(Path(name), ec));
}

void Scratch::MapDrives(const std::string& value) const {
    if (value.empty())
        unsetenv("DOS_DRIVES");
    else
        setenv("DOS_DRIVES", value.c_str(), 1);
    host::drives::Reload();
}

void Scratch::ChangeDir(const std::string& dir) const {
    fs::current_path(dir);
    host::drives::Reload();
}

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
    // Read with DenyNone on "/t/f" gives {"r", "none", "/t/f"}.
    return {AccessWord(access), ShareWord(share), path};
}
