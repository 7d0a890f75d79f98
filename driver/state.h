// The driver's central state.
//
// Eight texts, fixed once by start-up and only read by the two backup
// sequences afterwards. Everything the sequences put on the screen or into
// a command line is built from them, so the whole run follows from these
// values and today's date.
#pragma once

#include <string>

namespace tarnweld {

struct DriverState {
    std::string CommandTail;     // command line after the program name, upper-cased
    std::string BackupDir;       // prefix of every backup name, normally ending in a backslash
    std::string UserFile;        // user file as the copy tool gets it; companions add .inf/.ibk
    std::string CopyName;        // name of the undated copy the archive sequence makes
    std::string Archiver;        // archiver key: ZIP, ARJ, PAK or NONE
    std::string DateName;        // today as mm-dd-yy
    std::string Redirect;        // " > nul " in quiet mode, else empty
    std::string ArchiveCommand;  // archiver program, options, archive path and a blank
};

// Quiet mode: the command tail is exactly the word NODISPLAY.
inline bool QuietMode(const DriverState& s) { return s.CommandTail == "NODISPLAY"; }

}  // namespace tarnweld
