// The drive table: DOS_DRIVES (or a text handed in) read into the roots of
// the letters and their drives, the current drive and directory found from
// the working directory, and where a DOS path leads (locate.h).
#include "host/drives.h"

#include <limits.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/local/dir_index.h"
#include "host/sys.h"
#include "host/text.h"
#include "names/drive_table.h"
#include "names/locate.h"

namespace host::drives {
namespace {

Table& State() {
    static Table table;
    return table;
}

using text::IsSeparator;
using text::Upper;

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

// One "X=/dir" or "X=smb://server/share/folder" entry; anything else is
// ignored rather than guessed at.
void ParseEntry(const std::string& entry, Table& table) {
    if (entry.size() < 3 || !IsLetter(entry[0]) || entry[1] != '=') return;
    const std::string root = WithoutTrailingSlashes(entry.substr(2));
    std::unique_ptr<files::Drive> drive = MakeDrive(root);
    if (drive == nullptr) return;
    table.roots[Upper(entry[0]) - 'A'] = root;
    table.kinds[Upper(entry[0]) - 'A'] = std::move(drive);
}

void ParseDrives(std::string_view text, Table& table) {
    // Later entries of a letter win, as they did before the drives existed.
    std::string entry;
    for (char c : text) {
        if (c == ';') {
            ParseEntry(entry, table);
            entry.clear();
        } else {
            entry += c;
        }
    }
    ParseEntry(entry, table);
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

unsigned& Reloads() {
    static unsigned reloads = 0;
    return reloads;
}

}  // namespace

Table& LoadedTable() {
    Table& table = State();
    if (!table.loaded) Reload();
    return table;
}

void Reload() {
    const char* text = std::getenv("DOS_DRIVES");
    ReloadFrom(text != nullptr ? text : "");
}

void ReloadFrom(std::string_view text) {
    ++Reloads();
    Table& table = State();
    table = Table{};
    dir_index::Clear();
    ClearAnchors();
    table.loaded = true;
    table.roots['C' - 'A'].assign(1, '/');  // not = "/": GCC 12 warns falsely (-Wrestrict)
    table.kinds['C' - 'A'] = MakeDrive(table.roots['C' - 'A']);
    ParseDrives(text::CutAtNul(text), table);
    FindCurrent(table);
}

unsigned Generation() {
    LoadedTable();
    return Reloads();
}

std::string DriveRoot(char letter) {
    if (!IsLetter(letter)) return "";
    return LoadedTable().roots[Upper(letter) - 'A'];
}

char CurrentDrive() { return LoadedTable().current; }

namespace {

std::string_view TrimBlanks(std::string_view part) {
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    return part;
}

// Splits the DOS parts, drops blanks at their ends and applies "." and "..".
// The parts are still as typed; ".." never climbs above the floor.
Result<std::vector<std::string_view>> Resolve(const std::vector<std::string>& start, std::string_view rest) {
    std::vector<std::string_view> parts(start.begin(), start.end());
    for (;;) {
        std::size_t cut = 0;
        while (cut < rest.size() && !IsSeparator(rest[cut])) ++cut;
        const std::string_view name = TrimBlanks(rest.substr(0, cut));
        if (name.size() > NAME_MAX) return Error{"name", ENAMETOOLONG, kDosPathNotFound};
        if (name == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!name.empty() && name != ".") {
            parts.push_back(name);
        }
        if (cut == rest.size()) break;
        rest.remove_prefix(cut + 1);
    }
    return Result<std::vector<std::string_view>>::Ok(std::move(parts));
}

}  // namespace

Result<Location> Locate(std::string_view dos_path) {
    dos_path = text::CutAtNul(dos_path);
    Table& table = LoadedTable();
    char letter = table.current;
    if (dos_path.size() >= 2 && dos_path[1] == ':') {
        letter = Upper(dos_path[0]);
        dos_path.remove_prefix(2);
    }
    if (!IsLetter(letter) || table.kinds[letter - 'A'] == nullptr) return Error{"drive", 0, kDosInvalidDrive};
    static const std::vector<std::string> kNoParts;
    const bool relative = dos_path.empty() || !IsSeparator(dos_path[0]);
    const bool from_current = relative && letter == table.current;
    Location where;
    where.drive = table.kinds[letter - 'A'].get();
    where.at.floor = from_current ? table.current_dir.floor : table.roots[letter - 'A'];
    auto parts = Resolve(from_current ? table.current_dir.parts : kNoParts, dos_path);
    if (!parts.ok()) return parts.error;
    where.at.parts = std::move(parts.value);
    return Result<Location>::Ok(std::move(where));
}

bool IsLocal(const Location& where) { return where.drive->IsLocal(); }

std::unique_ptr<files::Drive> MakeDrive(const std::string& root) {
    if (root.empty()) return nullptr;
    if (root.front() == '/') return files::MakeLocalDrive(root);
    return files::MakeSmbDrive(root);
}

files::Drive* DriveOf(char letter) {
    if (!IsLetter(letter)) return nullptr;
    return LoadedTable().kinds[Upper(letter) - 'A'].get();
}

}  // namespace host::drives
