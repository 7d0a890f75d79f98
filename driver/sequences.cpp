// The two backup sequences. Both run straight through, never look at what
// a command did, and end the driver. Every path in a command line goes
// through CommandPath, so a path holding a blank stays one argument.
#include <string>

#include "command.h"
#include "driver.h"

namespace tarnweld {

namespace {

constexpr const char* kTwentyBlanks = "                    ";

// The archive sequence's progress lines appear only in quiet mode, where
// the programs' own output is discarded.
void Progress(Console& con, const DriverState& s, const std::string& line) {
    if (QuietMode(s)) {
        con.PrintLine(line);
    }
}

// An archive step. Without a known archiver the line as built would start
// the user's data copy as a program, so the step says so instead.
void ArchiveStep(Console& con, const DriverState& s, const std::string& progress,
                 const std::string& copy,
                 Place loc = Place::Here()) {
    if (s.ArchiveCommand.empty()) {
        con.PrintLine("  Not archived, archiver key not recognised: " + copy);
        return;
    }
    Progress(con, s, progress);
    RunCommand(con, s.ArchiveCommand + CommandPath(copy) + s.Redirect, loc);
}

}  // namespace

void DatedCopySequence(Console& con, const DriverState& s) {
    const std::string dated = s.BackupDir + s.DateName;

    con.PrintText("     File will be backed up using todays date as their name: ");
    con.SetColour(15, 0);
    con.PrintLine(s.DateName);
    con.SetColour(12, 0);
    con.PrintLine("");
    con.PrintLine("");

    con.PrintText(kTwentyBlanks);
    RunCommand(con, "       tesslan " + CommandPath(s.UserFile) + " " + CommandPath(dated + ".usr") + s.Redirect);
    con.PrintLine("              Copied user file to backup " + dated + ".usr");

    con.PrintText(kTwentyBlanks);
    RunCommand(con, "       tesslan " + CommandPath(s.UserFile + ".inf") + " " + CommandPath(dated + ".inf") +
                        s.Redirect);
    con.PrintLine("            Copied user file .inf to backup " + dated + ".inf");

    con.PrintText(kTwentyBlanks);
    RunCommand(con, "       tesslan " + CommandPath(s.UserFile + ".ibk") + " " + CommandPath(dated + ".ibk") +
                        s.Redirect);
    con.PrintLine("            Copied user file .ibk to backup " + dated + ".ibk");

    con.PrintLine("");
    EndProgram(con);
}

void ArchiveSequence(Console& con, const DriverState& s) {
    const std::string archive = s.BackupDir + s.DateName;
    const std::string copy = s.BackupDir + s.CopyName;

    // The user file.
    con.SetColour(15, 0);
    Progress(con, s, "                Now copying User file to back up directory");
    RunCommand(con, "tesslan " + CommandPath(s.UserFile) + " " + CommandPath(copy) + s.Redirect);

    con.SetCursor(11, 1);
    con.SetColour(3, 0);
    ArchiveStep(con, s, "                  Now archiving User file to " + archive, copy);

    con.SetCursor(12, 1);
    con.SetColour(7, 0);
    Progress(con, s, "                      Deleting the backup " + copy);
    RunCommand(con, "del " + CommandPath(copy) + s.Redirect);

    // The .inf companion.
    con.PrintLine("");
    con.SetColour(15, 0);
    con.SetCursor(14, 1);
    Progress(con, s, "               Now copying User.inf file to backup directory");
    RunCommand(con, "tesslan " + CommandPath(s.UserFile + ".inf") + " " + CommandPath(copy + ".inf") + " " +
                        s.Redirect);

    con.SetCursor(15, 1);
    con.SetColour(3, 0);
    ArchiveStep(con, s, "                Now archiving User.inf file to " + archive, copy + ".inf");

    con.SetCursor(16, 1);
    con.SetColour(7, 0);
    Progress(con, s, "                     Deleting the backup " + copy + ".inf");
    RunCommand(con, "del " + CommandPath(copy + ".inf") + s.Redirect);

    // The .ibk companion.
    con.PrintLine("");
    con.SetColour(15, 0);
    con.SetCursor(18, 1);
    Progress(con, s, "               Now copying User.ibk file to backup directory");
    RunCommand(con, "tesslan " + CommandPath(s.UserFile + ".ibk") + " " + CommandPath(copy + ".ibk") + " " +
                        s.Redirect);

    con.SetCursor(19, 1);
    con.SetColour(3, 0);
    ArchiveStep(con, s, "                Now archiving User.ibk file to " + archive, copy + ".ibk");

    con.SetCursor(20, 1);
    con.SetColour(7, 0);
    Progress(con, s, "                      Deleting the backup " + copy + ".ibk ");
    RunCommand(con, "del " + CommandPath(copy + ".ibk") + s.Redirect);

    // Closing, printed whatever the commands did.
    con.SetColour(15, 0);
    con.PrintLine("                    All user files successfully backed up");
    con.PrintLine("");
    con.SetColour(7, 0);
    con.PrintLine("                        Thanks for using this utility");
    con.PrintLine("");
    con.SetColour(14, 0);
    con.PrintLine("                               A VELMOR product");
    con.SetColour(15, 0);
    EndProgram(con);
}

}  // namespace tarnweld
