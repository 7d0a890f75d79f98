// Drive letters and DOS paths on the host.
//
// DOS_DRIVES maps letters to host directories ("A=/media/usb;D=/srv/share",
// letters in any case). Drive C is "/" unless the variable maps it elsewhere;
// every other letter is unmapped. The current drive is the mapped drive whose
// directory is the longest prefix of the working directory, and its current
// directory is the rest of the working directory; every other drive's
// current directory is its root.
//
// A DOS path is an optional "X:" and then parts separated by "\" or "/". A
// leading separator starts at the drive's root, otherwise at the drive's
// current directory; "." and ".." never climb above the drive's root. Each
// part is looked up exactly first, then as the first entry of its directory
// (in byte order) that matches it case-insensitively (a-z only). Blanks at
// the end of a part are not part of the name. A name is cut only at a NUL,
// never at a length.
#pragma once

#include <string>
#include <string_view>

#include "host/prior_lstat.h"
#include "host/result.h"

namespace host::drives {

// Re-reads DOS_DRIVES and the working directory (done once on first use).
void Reload();

// Reload with the table taken from text, in DOS_DRIVES' form, instead of
// the variable (text ends at a NUL, as a variable's value does). For a
// caller that tries many tables: every setenv leaks its string in glibc.
void ReloadFrom(std::string_view text);

// Counts the reloads, so that a translation kept elsewhere can tell it was
// made with an earlier table.
unsigned Generation();

// The host directory of a drive letter (any case), or "" when unmapped.
std::string DriveRoot(char letter);

// The current drive, an upper-case letter.
char CurrentDrive();

struct HostPath {
    std::string path;           // the host path the DOS path names
    bool parent_exists = true;  // false when a directory on the way is missing
    PriorLstat prior;           // what the translation's last look at path found
};

// Whether the caller looks for a file that is there (to read or date it),
// one that is usually not there yet (a copy's destination), or either; the
// answer is the same every way, only the order of the looks differs.
// Listed: a search of its folder gave the name a moment ago, spelled so,
// as a regular file; the open need not look at it first (what it opens is
// still checked to be a regular file).
enum class Expect { Either, Existing, New, Listed };

// How the last part is found: like the parts before it (exactly, else in
// another case), or only as spelled, for a caller that must not take
// another file for the name it gives.
enum class NameCase { Any, Exact };

// Translates a DOS path. Fails with dos 15 for an unmapped drive letter and
// dos 3 for a name too long for the host. Parts that do not exist are kept as
// given (so a file about to be created keeps its case).
Result<HostPath> ToHost(std::string_view dos_path, Expect expect = Expect::Either, NameCase last = NameCase::Any);

}  // namespace host::drives
