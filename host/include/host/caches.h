// What the host layer remembers between calls, and the one switch that
// turns all of it off.
//
// The host layer is single-threaded: each program runs in one thread and
// calls it from there, so no cache is locked. Each cache below is owned by
// the one module named beside its number, the only code that fills, reads
// or drops it; other modules ask that module's functions. The signal
// handlers (host/ending.h, host/term.h) touch no cache.
//
// TARNWELD_CACHES=off in the environment, read once at the first ask,
// turns off every cache below that is not marked otherwise: each answer
// is then got from the system afresh, as slow as that is. Results must not
// differ either way, and scripts/test.sh runs the whole suite both ways.
// What stays on is not a copy of anything the system could tell again.
//
// 1. The last missing name (host/src/files/local/local_kind.cpp)
//    Key: a held folder, the name and how its last part was looked up.
//    Holds what Open found when the name was missing, for the Create that
//    follows at once in the same folder: no other open, create or delete
//    there in between, within 1 ms of that open's look (this host's
//    monotonic clock). Stale when the name is made in another case in that
//    moment; the create then makes the name as typed beside it (its O_EXCL
//    still tells a file of that very name that came meanwhile). One entry
//    a folder.
//
// 2. Walk anchors (host/src/files/local/walk.cpp)
//    Key: the floor and the directory's parts as typed. Holds how many of
//    the parts exist as typed, for directories that had to be walked part
//    by part. Checked at every use: the anchored directory must be found
//    by its typed path, and every part below is looked up again (from 3).
//    Stale when a part of that prefix is renamed or removed: the anchored
//    directory is then not found and the walk starts at the floor again,
//    so a stale anchor costs that walk and nothing else (a prefix that
//    still exists as typed is what the walk would take). At most 8;
//    dropped when the drive table is read again.
//
// 3. Remembered directory entries (host/src/files/local/dir_index.cpp)
//    Key: the host directory. Holds its names folded to upper case with
//    the first spelling of each and whether there are several, or, past a
//    budget of names, only a fixed-size filter that tells which folded
//    names are surely not there. Stale as soon as the directory changes;
//    its device, inode, modification and change times, taken by a stat at
//    every lookup, must be those of the read. Times can stay as they were
//    across a change made in the same clock tick, so, on this host's
//    monotonic clock alone (the file server's clock may run ahead or
//    behind), a read counts only once the directory has shown those times
//    for 20 ms, and for 1 s after the read at most; whole-second times
//    only suggest spellings. Names this program creates are added when the
//    entries were found current within 20 ms. Stale, a name another
//    program made would look missing (a copy would make a second spelling
//    beside it) or a removed spelling be offered (its open then fails).
//    At most 64 directories and a fixed number of bytes in all.
//
// 4. The last date read (copytool/services.cpp), not switched off
//    Key: the date and time fields of the last modification time read.
//    Holds that time to the nanosecond, so a stamp with the same fields
//    gives the destination the source's exact time. Stale when another
//    file with a time in the same two seconds was read since; it would
//    then get that file's fraction of a second. It stays on with the
//    switch: it is the one place the fraction is carried, not a copy of
//    something the system could tell again, and without it every copy's
//    time would change. One entry.
//
// The drive table (host/src/names/drives.cpp) is read once as well, but it is
// the program's configuration, not a cache: DOS_DRIVES (or the text handed
// to ReloadFrom) and the working directory at the first translation. Nor
// is what an open handle keeps (host/src/files/handles.h): where it stands,
// and what its open found (which file, its time and length then), which
// the file may no longer tell once it is written to.
#pragma once

namespace host::caches {

// Whether the caches above are used: false when TARNWELD_CACHES was "off"
// at the first call.
bool On();

}  // namespace host::caches
