// The drive table: DOS_DRIVES (or a text handed in) read into the roots of
// the letters, and the current drive and directory found from the working
// directory. walk.cpp translates DOS paths with it (drive_table.h).
#include "host/drives.h"

#include <limits.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files/local/dir_index.h"
#include "names/drive_table.h"
#include "host/sys.h"
#include "host/text.h"

namespace host::drives {
namespace {

Table& State() {
    static Table table;
    return table;
}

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

// One "X=/dir" entry; anything else is ignored rather than guessed at.
void ParseEntry(const std::string& entry, Table& table) {
    if (entry.size() < 3 || !IsLetter(entry[0]) || entry[1] != '=' || entry[2] != '/') return;
    table.roots[Upper(entry[0]) - 'A'] = WithoutTrailingSlashes(entry.substr(2));
}

void ParseDrives(std::string_view text, Table& table) {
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

}  // namespace host::drives
