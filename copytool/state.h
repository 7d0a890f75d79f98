// The program-wide state of one tesslan run.
//
// A run is one copy job: the command tail is split into a source and a
// destination, both are resolved once, and then every file the search finds
// goes through CopyOneFile and CompleteFile. Everything a step needs from an
// earlier step lives in State; texts start empty, numbers and flags at 0.
// Handles hold 0 when nothing is open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/dosfs.h"

namespace tesslan {

// The six DOS fields of a file's last-write date and time.
struct DosStamp {
    std::int16_t month = 0;   // 1-12, -1 when the date could not be read
    std::int16_t day = 0;     // 1-31
    std::int16_t year = 0;    // full year
    std::int16_t hour = 0;    // 0-23, -1 when the time could not be read
    std::int16_t minute = 0;  // 0-59
    std::int16_t second = 0;  // 0-58, always even
};

// How a step leaves: go on with the next file, or end the run.
enum class Flow { NextFile, EndRun };

// The user's answer at a locked file.
enum class LockAnswer { Retry = 0, Skip = 1, Abort = 2 };

// Where the locked-file wait was entered from: it decides whether a partial
// destination is removed on skip or abort.
enum class WaitFrom { SourceOpen, BlockRead };

inline constexpr std::size_t kBlockSize = 8192;

// A file as the run names it to the file services: an entry of a folder
// the run holds (every file the search found, every destination in the
// destination's folder), or a whole DOS name where no folder is held. A
// found name is always that one entry, never read as a path: a Linux name
// may hold "\" or "..".
struct FileName {
    const host::dosfs::Folder* folder = nullptr;  // nullptr: name is a whole DOS name
    std::string name;
    bool listed = false;  // the search listed it as a regular file a moment ago

    FileName() = default;
    // A whole name stands for itself.
    FileName(std::string_view dos_name) : name(dos_name) {}
    FileName(const std::string& dos_name) : name(dos_name) {}
    FileName(const char* dos_name) : name(dos_name) {}
    FileName(const host::dosfs::Folder& in, std::string_view entry) : folder(&in), name(entry) {}
};

// ---- program-wide state ----------------------------------------------------
struct State {
    std::array<std::string, 5> ProgressFrames;  // the indicator texts, frame 0 first
    std::string ArgumentTail;                   // the command tail without its leading blanks and tabs
    std::string SourceSpec;                     // the source as typed, then the completed search specification
    std::string DestSpec;                       // the destination as typed, then its prefix or file name
    bool DestGiven = false;                     // the tail held a blank, so a destination was given
    std::string SourceDrive;                    // the source's drive letter when its second character is ":"
    std::string DestDrive;                      // the destination's drive letter likewise
    std::string SourceDir;                      // what goes in front of every found name
    bool DestIsFile = false;                    // DestSpec names one file rather than a directory or drive
    std::string FoundFileName;                  // the name the search holds, whole and as the directory has it
    std::string SourcePath;                     // SourceDir + FoundFileName in upper case, as shown
    FileName SourceName;                        // the found file in the search's folder: every open of the source
    host::dosfs::Folder DestFolder;             // the destinations' folder, held for the run by ResolveDest
    bool DestInFolder = false;                  // ResolveDest held DestFolder (or tried to): destinations open there
    std::string DestEntry;                      // with DestIsFile, the one destination's name in DestFolder
    std::string DestPath;                       // the destination's full name in upper case, as shown
    FileName DestName;                          // the destination as typed and found: every use of it takes this
    bool DestExact = false;   // DestName stands only for the entry spelled so: the source holds its name in other cases
    int SourceHandle = 0;     // the open source, 0 when none
    int DestHandle = 0;       // the open destination, 0 when none
    bool DestExists = false;  // FileExists of DestPath before the destination test
    std::int16_t LastError = 0;                 // result of the last file service: 0, a DOS code, or kShortCount
    LockAnswer LockChoice = LockAnswer::Retry;  // the answer of the last locked-file wait
    std::string CopyBuffer;                     // the block in transit
    std::uint64_t BlockNumber = 0;              // 1-based number of the block to read next
    std::size_t BlockLength = 0;                // bytes the last read delivered
    bool EndOfSource = false;                   // a read delivered less than a full block
    bool SourceSparse = false;                  // the source may hold holes: they are skipped, not copied
    bool CopyOnServer = false;                  // the source or the destination is on a server: runs go through memory
    std::string RunBuffer;                      // a run's data on its way from or to a server
    int FrameIndex = 0;             // the indicator frame of the blocks written: redirected output shows each
    int ShownFrame = 0;             // the frame the display shows: while runs move it turns by the clock
    std::int64_t FrameShownAt = 0;  // when the display's frame last turned, in ElapsedNanoseconds
    int ProgressColumn = 0;         // the screen column of the indicator
    int ProgressRow = 0;            // the row ProgressColumn counts from: where the copy line or a lock prompt ended
    DosStamp FileStamp;             // the source's date and time for the destination
    bool CopyComplete = false;      // this file's block loop reached the end of the source: only then is it stamped
    bool DestUnfinished = false;  // DestPath is cut or new for this file and not yet whole: an ending signal removes it
};

}  // namespace tesslan
