#include "host/drives.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "dir_index.h"
#include "host/sys.h"

namespace host::drives {
namespace {

constexpr int kLetters = 26;

// Where a walk through a DOS path starts: the directory it may not climb
// above and the parts below it.
struct Start {
    std::string floor;
    std::vector<std::string> parts;
};

struct Table {
    bool loaded = false;
    std::string roots[kLetters];
    char current = 'C';
    Start current_dir;
};

Table& State() {
    static Table table;
    return table;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Drops the slashes at the end so that prefix tests and joins see one form;
// "/" stays as it is.
std::string WithoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::vector<std::string> SplitHostPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// One "X=/dir" entry; anything else is ignored rather than guessed at.
void ParseEntry(const std::string& entry, Table& table) {
    if (entry.size() < 3 || !IsLetter(entry[0]) || entry[1] != '=' || entry[2] != '/') return;
    table.roots[Upper(entry[0]) - 'A'] = WithoutTrailingSlashes(entry.substr(2));
}

void ParseDrives(const char* text, Table& table) {
    std::string entry;
    for (const char* p = text; ; ++p) {
        if (*p == ';' || *p == '\0') {
            ParseEntry(entry, table);
            entry.clear();
            if (*p == '\0') break;
        } else {
            entry += *p;
        }
    }
}

// The length of root when it contains dir on a path-component boundary,
// else -1.
long ContainedLength(const std::string& root, const std::string& dir) {
    if (root.empty()) return -1;
    if (root == "/") return 1;
    if (dir.compare(0, root.size(), root) != 0) return -1;
    if (dir.size() != root.size() && dir[root.size()] != '/') return -1;
    return static_cast<long>(root.size());
}

// "" when the working directory cannot be told (it was removed under us).
std::string WorkingDirectory() {
    std::vector<char> buf(PATH_MAX + 1);
    if (Sys().getcwd(buf.data(), buf.size()) == nullptr) return "";
    return buf.data();
}

// The current drive is the one whose directory holds the working directory
// most closely. When no mapped drive holds it (C mapped somewhere else), C
// stays current and its relative paths are taken from the working directory
// itself, with ".." stopping at the host's root: the program was started
// there, so that is where the user's relative names point.
void FindCurrent(Table& table) {
    std::string cwd = WorkingDirectory();
    if (cwd.empty()) {
        // Relative names must still mean the working directory, never the
        // root: "." lets the kernel resolve them, and a removed directory
        // then finds nothing instead of a file of the same name in "/".
        table.current = 'C';
        table.current_dir = Start{".", {}};
        return;
    }
    long best = -1;
    for (int i = 0; i < kLetters; ++i) {
        long len = ContainedLength(table.roots[i], cwd);
        if (len > best) {
            best = len;
            table.current = static_cast<char>('A' + i);
        }
    }
    if (best < 0) {
        table.current = 'C';
        table.current_dir = Start{"/", SplitHostPath(cwd)};
        return;
    }
    const std::string& root = table.roots[table.current - 'A'];
    std::string rest = root == "/" ? cwd : cwd.substr(root.size());
    table.current_dir = Start{root, SplitHostPath(rest)};
}

Table& Loaded() {
    Table& table = State();
    if (!table.loaded) Reload();
    return table;
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool Exists(const std::string& path) {
    struct stat st;
    return Sys().lstat(path.c_str(), &st) == 0;
}

// One part as the host spells it: exact, else the case-insensitive match,
// else as given (a name about to be created keeps its case).
std::string HostSpelling(const std::string& dir, const std::string& part, bool& found) {
    found = true;
    if (Exists(Join(dir, part))) return part;
    std::string match = dir_index::MatchIgnoringCase(dir, part);
    if (!match.empty()) return match;
    found = false;
    return part;
}

std::string TrimBlanks(std::string part) {
    while (!part.empty() && part.back() == ' ') part.pop_back();
    return part;
}

// Splits the DOS parts, drops blanks at their ends and applies "." and "..".
// The parts are still as typed; ".." never climbs above the floor.
Result<std::vector<std::string>> Resolve(std::vector<std::string> parts, std::string_view rest) {
    std::string part;
    auto take = [&]() -> bool {
        std::string name = TrimBlanks(part);
        part.clear();
        if (name.size() > NAME_MAX) return false;
        if (name.empty() || name == ".") return true;
        if (name == "..") {
            if (!parts.empty()) parts.pop_back();
            return true;
        }
        parts.push_back(name);
        return true;
    };
    for (char c : rest) {
        if (!IsSeparator(c)) {
            part += c;
        } else if (!take()) {
            return Result<std::vector<std::string>>::Fail(Error{"name", ENAMETOOLONG, kDosPathNotFound});
        }
    }
    if (!take()) return Result<std::vector<std::string>>::Fail(Error{"name", ENAMETOOLONG, kDosPathNotFound});
    return Result<std::vector<std::string>>::Ok(std::move(parts));
}

// Walks the parts from the floor, looking each one up on the host.
HostPath WalkPartByPart(const std::string& floor, const std::vector<std::string>& parts) {
    HostPath out{floor, true};
    bool found = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!found) {
            out.parent_exists = false;
            out.path = Join(out.path, parts[i]);
            continue;
        }
        out.path = Join(out.path, HostSpelling(out.path, parts[i], found));
    }
    return out;
}

// Most names exist as they are typed, and then one look at the whole path
// tells what the walk part by part would find: each part exactly. A new
// file (a copy's destination) has its directory as typed, and only its last
// part needs a lookup. Only other names are walked part by part.
HostPath Walk(const std::string& floor, const std::vector<std::string>& parts) {
    if (parts.empty()) return HostPath{floor, true};
    std::string parent = floor;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent = Join(parent, parts[i]);
    const std::string typed = Join(parent, parts.back());
    if (Exists(typed)) return HostPath{typed, true};
    if (parts.size() == 1 || Exists(parent)) {
        const std::string match = dir_index::MatchIgnoringCase(parent, parts.back());
        return HostPath{Join(parent, match.empty() ? parts.back() : match), true};
    }
    return WalkPartByPart(floor, parts);
}

}  // namespace

void Reload() {
    Table& table = State();
    table = Table{};
    dir_index::Clear();
    table.loaded = true;
    table.roots['C' - 'A'].assign(1, '/');  // not = "/": GCC 12 warns falsely (-Wrestrict)
    if (const char* text = std::getenv("DOS_DRIVES")) ParseDrives(text, table);
    FindCurrent(table);
}

std::string DriveRoot(char letter) {
    if (!IsLetter(letter)) return "";
    return Loaded().roots[Upper(letter) - 'A'];
}

char CurrentDrive() { return Loaded().current; }

Result<HostPath> ToHost(std::string_view dos_path) {
    dos_path = dos_path.substr(0, dos_path.find('\0'));
    Table& table = Loaded();
    char letter = table.current;
    if (dos_path.size() >= 2 && dos_path[1] == ':') {
        letter = Upper(dos_path[0]);
        dos_path.remove_prefix(2);
    }
    std::string root = DriveRoot(letter);
    if (root.empty()) return Result<HostPath>::Fail(Error{"drive", 0, kDosInvalidDrive});

    Start start{root, {}};
    bool relative = dos_path.empty() || !IsSeparator(dos_path[0]);
    if (relative && letter == table.current) start = table.current_dir;

    auto parts = Resolve(std::move(start.parts), dos_path);
    if (!parts.ok()) return Result<HostPath>::Fail(parts.error);
    HostPath out = Walk(start.floor, parts.value);
    if (out.path.size() >= PATH_MAX) {
        return Result<HostPath>::Fail(Error{"name", ENAMETOOLONG, kDosPathNotFound});
    }
    return Result<HostPath>::Ok(std::move(out));
}

}  // namespace host::drives
