// Case-insensitive name lookups, remembered per directory.
#pragma once

#include <string>

namespace host::dir_index {

// The first entry of dir, in byte order, whose name matches name ignoring
// the case of a-z; "" when none does.
std::string MatchIgnoringCase(const std::string& dir, const std::string& name);

// Tells the index that this program has just created host_path, so that its
// own creations never force the directory to be read again.
void NoteCreated(const std::string& host_path);

// Forgets everything (the drive table was reloaded).
void Clear();

}  // namespace host::dir_index
