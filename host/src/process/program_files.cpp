// Program files, folders and redirections on host paths: what cmdshell and
// the archiver stand-ins need to find and start programs.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "host/process.h"
#include "host/sys.h"

namespace host::process {

namespace {

// Wraps the system calls for pointing standard streams at files, passing argument marks to a child
// through the environment, keeping a private temporary folder, and finding programs. Redirection
// acts on this process's own descriptors, so it must come before the exec that should inherit
// them. The folder is made on first use, and every place in it shares that one path until the
// destructor removes the tree. Failures come back as a Status or Result with errno, or as an
// empty, "." or -1 value in the plain lookups.
int RedirectFlags(RedirectMode mode) {
    switch (mode) {
    case RedirectMode::Read: return O_RDONLY;
    case RedirectMode::Truncate: return O_WRONLY | O_CREAT | O_TRUNC;
    case RedirectMode::Append: return O_WRONLY | O_CREAT | O_APPEND;
    }
    return O_RDONLY;
}

}  // namespace

Status RedirectStandard(StdStream stream, const std::string& host_path, RedirectMode mode) {
    int fd = Sys().open(host_path.c_str(), RedirectFlags(mode) | O_CLOEXEC, 0666);
    if (fd < 0) return SysError("open", errno);
    int target = stream == StdStream::Input ? STDIN_FILENO : STDOUT_FILENO;
    // Started with the handle closed, the open may land on it already; then
    // it only has to survive the exec.
    if (fd == target) {
        Sys().fcntl_int(fd, F_SETFD, 0);
        return Status::Ok();
    }
    // dup2 clears close-on-exec on the copy, so the child inherits it.
    if (Sys().dup2(fd, target) < 0) {
        // Saved first, because the close below may overwrite errno.
        int err = errno;
        Sys().close(fd);
        return SysError("dup2", err);
    }
    Sys().close(fd);
    return Status::Ok();
}

namespace {
constexpr const char* kLiteralArgs = "TARNWELD_LITERAL_ARGS";
}

// An empty list removes the variable, so a child doesn't pick up marks set for an earlier one.
void SetLiteralArguments(const std::string& marks) {
    if (marks.empty())
        unsetenv(kLiteralArgs);
    else
        setenv(kLiteralArgs, marks.c_str(), 1);
}

// Reads a comma-separated list of argument indexes. With argc 3, "1,12" marks argument 1 and
// ignores 12; an empty or non-digit item is skipped too.
std::vector<bool> TakeLiteralArguments(int argc) {
    std::vector<bool> literal(static_cast<std::size_t>(std::max(argc, 0)), false);
    const char* marks = std::getenv(kLiteralArgs);
    std::string_view rest = marks != nullptr ? marks : "";
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view number = rest.substr(0, comma);
        std::size_t n = 0;
        bool digits = !number.empty();
        for (char c : number) {
            digits = digits && c >= '0' && c <= '9';
            // Accumulation stops once n is out of range, so a long run of digits can't overflow
            // and wrap round to a valid index.
            if (digits && n < literal.size()) n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (digits && n < literal.size()) literal[n] = true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Comes after the parsing because rest points into the environment's own string. Programs
    // started later then don't inherit these marks.
    unsetenv(kLiteralArgs);
    return literal;
}

void NarrowUmaskTo(unsigned mode) {
    // umask can only be read by setting it, hence the passing 0.
    const mode_t before = umask(0);
    // Bits are only added, and only for group and others: mode 0640 gives 0037, so a mask of 0022
    // becomes 0037.
    umask(static_cast<mode_t>(before | (~mode & 0077)));
}

int PermissionsOf(const std::string& host_path) {
    struct stat st;
    if (Sys().stat(host_path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

Status PrivateFolder::Make() {
    // Repeated calls keep the first folder; path_ stays empty after a failure, so a later call
    // tries again.
    if (!path_.empty()) return Status::Ok();
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tarnweld.XXXXXX";
    // mkdtemp replaces the X's in templ itself, which therefore has to be a writable string.
    if (Sys().mkdtemp(templ.data()) == nullptr) return SysError("mkdtemp", errno);
    path_ = templ;
    return Status::Ok();
}

// A hard link, so it fails when host_file lies on another file system than the folder.
Result<std::string> PrivateFolder::Link(const std::string& host_file, const std::string& name) {
    Result<std::string> placed = PlaceFor(name);
    if (!placed.ok()) return placed;
    if (Sys().link(host_file.c_str(), placed.value.c_str()) != 0) return SysError("link", errno);
    return placed;
}

Result<std::string> PrivateFolder::PlaceFor(const std::string& name) {
    const Status made = Make();
    if (!made.ok()) return made.error;
    // Each place gets its own numbered subfolder, so two files of the same name don't collide.
    const std::string place = path_ + "/" + std::to_string(++places_);
    if (Sys().mkdir(place.c_str(), 0700) != 0) return SysError("mkdir", errno);
    return Result<std::string>::Ok(place + "/" + name);
}

namespace {

// Everything below path, then path itself. Only this program's own folder
// is ever removed so: nobody else can write into it.
void RemoveTree(const std::string& path) {
    if (DIR* dir = Sys().opendir(path.c_str())) {
        // Names are gathered and the directory closed before anything is removed, so entries don't
        // vanish under readdir and recursion holds no descriptors open.
        std::vector<std::string> names;
        while (struct dirent* e = Sys().readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        Sys().closedir(dir);
        for (const std::string& name : names) {
            const std::string inside = path + "/" + name;
            struct stat st;
            // lstat doesn't follow links: a symbolic link to a directory is unlinked, and its
            // target stays untouched.
            if (Sys().lstat(inside.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(inside);
            else
                Sys().unlink(inside.c_str());
        }
    }
    Sys().rmdir(path.c_str());
}

}  // namespace

PrivateFolder::~PrivateFolder() {
    if (!path_.empty()) RemoveTree(path_);
}

bool IsProgramFile(const std::string& host_path) {
    struct stat st;
    // Directories must be ruled out here, since X_OK on one means permission to search it.
    if (Sys().stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return Sys().access(host_path.c_str(), X_OK) == 0;
}

// The result includes "." and "..", and is empty when the directory can't be opened.
std::vector<std::string> ListDirectory(const std::string& host_dir) {
    std::vector<std::string> names;
    DIR* dir = Sys().opendir(host_dir.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = Sys().readdir(dir)) names.emplace_back(entry->d_name);
    Sys().closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return "";
    std::string_view rest = path;
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // An empty entry means the current directory: "/bin::/usr/bin" tries /bin, then ".", then
        // /usr/bin.
        std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        if (IsProgramFile(candidate)) return candidate;
        if (colon == std::string_view::npos) return "";
        rest.remove_prefix(colon + 1);
    }
}

std::string WorkingDirectory() {
    char buf[PATH_MAX];
    if (Sys().getcwd(buf, sizeof buf) == nullptr) return ".";
    return buf;
}

std::string RealPath(const std::string& host_path) {
    char buf[PATH_MAX];
    if (Sys().realpath(host_path.c_str(), buf) == nullptr) return "";
    return buf;
}

}  // namespace host::process
