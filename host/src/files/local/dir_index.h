// Case-insensitive name lookups, remembered per directory.
#pragma once

#include <dirent.h>

#include <string>
#include <string_view>

namespace host::dir_index {

enum class Found {
    NoDirectory,  // dir is no directory that can be read
    Exact,        // name itself is an entry of dir
    Folded,       // name is no entry, but this one matches it ignoring case
    Maybe,        // only a look tells whether name is there: several entries match
                  // ignoring case, or the directory's times are too coarse to vouch
    Unknown,      // only a look tells: what is kept of dir says nothing of name's
                  // spellings (a large directory); MatchIgnoringCase reads them
    None,         // nothing in dir matches name, not even ignoring case
};

// A directory to look into: by its path, or through a descriptor held for
// it (fd; the path then only names it, as the key of what is remembered).
struct Dir {
    int fd = -1;
    const std::string& path;
};

struct Lookup {
    Found found;
    std::string name;      // the first entry in byte order that matches; "" for none
                           // (Maybe: as far as the remembered entries know; Unknown: "")
    bool several = false;  // more than one entry matches ignoring case, as far as
                           // known (Unknown: may match)
};

// What dir holds for name, from the remembered entries while dir is as it
// was when they were read.
Lookup Find(const Dir& dir, std::string_view name);

// The first entry of dir, in byte order, whose name matches name ignoring
// the case of a-z; "" when none does.
std::string MatchIgnoringCase(const Dir& dir, std::string_view name);

// Whether dir holds more than one entry matching name ignoring case.
bool HasSeveral(const Dir& dir, std::string_view name);

// name with a-z raised, the form two spellings of one name share.
std::string Folded(std::string_view name);

// Tells the index that this program has just made name, a new entry of
// dir, so that its own creations never force the directory to be read
// again.
void NoteCreated(const Dir& dir, std::string_view name);

// The directory's entries by its descriptor or path (nullptr when it
// cannot be read); closedir ends it.
DIR* OpenStream(const Dir& dir);

// Forgets everything (the drive table was reloaded).
void Clear();

}  // namespace host::dir_index
