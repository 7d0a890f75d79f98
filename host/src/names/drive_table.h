// The drive table, shared inside the host layer: drives.cpp reads it and
// owns it, walk.cpp translates DOS paths with it. The host layer is
// single-threaded, so neither guards it.
#pragma once

#include <string>
#include <vector>

namespace host::drives {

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

// The table, read on first use.
Table& LoadedTable();

inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Forgets the walk's remembered anchors (the table was reloaded).
void ClearAnchors();

}  // namespace host::drives
