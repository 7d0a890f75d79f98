// Where a DOS path leads: its drive (a kind of drive, files/kinds.h) and
// the folder and parts on it, "." and ".." applied. The file services and
// the local walk start here.
#pragma once

#include <string_view>

#include "files/kinds.h"
#include "host/result.h"

namespace host::drives {

struct Location {
    files::Drive* drive = nullptr;
    files::Located at;  // its parts are views into the DOS path and the drive table
};

// Fails with dos 15 for an unmapped drive letter and dos 3 for a part too
// long for any host.
Result<Location> Locate(std::string_view dos_path);

// True when the drive of the location is a folder of this host, whose
// floor is a host path.
bool IsLocal(const Location& where);

// The drive of a letter (any case), or nullptr when it is unmapped.
files::Drive* DriveOf(char letter);

}  // namespace host::drives
