// The drive table, shared inside the host layer: drives.cpp reads it and
// owns it and finds where DOS paths lead (locate.h); the drives' kinds
// work on what it finds. The host layer is single-threaded, so nothing
// guards it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files/kinds.h"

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
    std::string roots[kLetters];                    // each letter's folder, "" when unmapped
    std::unique_ptr<files::Drive> kinds[kLetters];  // and the drive that works on it
    char current = 'C';
    Start current_dir;
};

// The table, read on first use.
Table& LoadedTable();

inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Forgets the walk's remembered anchors (the table was reloaded).
void ClearAnchors();

// The drive for a mapped root: a folder of this host (a path from "/"), or
// one on an SMB server (smb://...); nothing for a root that is neither.
std::unique_ptr<files::Drive> MakeDrive(const std::string& root);

}  // namespace host::drives
