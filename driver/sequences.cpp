// The two backup sequences. Both run straight through, never look at what
// a command did, and end the driver. Every path in a command line goes
// through CommandPath, so a path holding a blank stays one argument.
#include <initializer_list>
#include <optional>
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

// Runs the command line made of pieces, the paths among them from
// CommandPath. A path that could not be named stops the driver as a line
// too long to hand over does: nothing of the line runs.
void RunLine(Console& con, std::initializer_list<std::optional<std::string>> pieces, Place at) {
    std::string text;
    for (const std::optional<std::string>& piece : pieces) {
        if (!piece) {
            FailureStop(con, kIllegalFunctionCall, at);
        }
        text += *piece;
    }
    RunCommand(con, text, at);
}

// An archive step. Without a known archiver the line as built would start
// the user's data copy as a program, so the step says so instead.
void ArchiveStep(Console& con, const DriverState& s, const std::string& progress, const std::string& copy, Place loc) {
    if (s.ArchiveCommand.empty()) {
        con.PrintLine("  Not archived, archiver key not recognised: " + copy);
        return;
    }
    Progress(con, s, progress);
    RunLine(con, {s.ArchiveCommand, CommandPath(copy), s.Redirect}, loc);
}

// The dated-copy sequence, one entry per file. A failure report names the
// entry's line, so each copy keeps a place of its own.
struct DatedFile {
    const char* suffix;     // appended to UserFile
    const char* extension;  // of the dated copy
    const char* report;     // the report line, before the copy's path
    Place at;               // the entry's line, for a failure report
};

const DatedFile kDatedFiles[] = {
    {"", ".usr", "              Copied user file to backup ", Place::Here()},
    {".inf", ".inf", "            Copied user file .inf to backup ", Place::Here()},
    {".ibk", ".ibk", "            Copied user file .ibk to backup ", Place::Here()},
};

// One step of the archive sequence: where it starts, in which colour, and
// the line quiet mode prints before its command.
struct ArchiveRow {
    int row;               // 0: where the previous output left the cursor
    int colour;            // foreground, on black
    const char* progress;  // before the path it names, if any
    Place at;              // the entry's line, for a failure report
};

// The archive sequence, one entry per file: copy it under the undated
// name, archive that copy, delete it. The leading blanks of the progress
// lines are the screen layout and differ from line to line; the companions'
// copy commands and the last delete line end with a blank of their own.
struct ArchivedFile {
    const char* suffix;    // appended to UserFile and to the undated copy
    const char* copy_end;  // behind the copy command's destination
    const char* del_end;   // behind the path of the delete's progress line
    ArchiveRow copy;
    ArchiveRow archive;
    ArchiveRow del;
};

const ArchivedFile kArchivedFiles[] = {
    {.suffix = "",
     .copy_end = "",
     .del_end = "",
     .copy = {0, 15, "                Now copying User file to back up directory", Place::Here()},
     .archive = {11, 3, "                  Now archiving User file to ", Place::Here()},
     .del = {12, 7, "                      Deleting the backup ", Place::Here()}},
    {.suffix = ".inf",
     .copy_end = " ",
     .del_end = "",
     .copy = {14, 15, "               Now copying User.inf file to backup directory", Place::Here()},
     .archive = {15, 3, "                Now archiving User.inf file to ", Place::Here()},
     .del = {16, 7, "                     Deleting the backup ", Place::Here()}},
    {.suffix = ".ibk",
     .copy_end = " ",
     .del_end = " ",
     .copy = {18, 15, "               Now copying User.ibk file to backup directory", Place::Here()},
     .archive = {19, 3, "                Now archiving User.ibk file to ", Place::Here()},
     .del = {20, 7, "                      Deleting the backup ", Place::Here()}},
};

void StartStep(Console& con, const ArchiveRow& step) {
    if (step.row > 0) {
        con.SetCursor(step.row, 1, step.at);
    }
    con.SetColour(step.colour, 0);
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

    for (const DatedFile& file : kDatedFiles) {
        const std::string copy = dated + file.extension;
        con.PrintText(kTwentyBlanks);
        RunLine(con, {"       tesslan ", CommandPath(s.UserFile + file.suffix), " ", CommandPath(copy), s.Redirect},
                file.at);
        con.PrintLine(file.report + copy);
    }

    con.PrintLine("");
    EndProgram(con);
}

void ArchiveSequence(Console& con, const DriverState& s) {
    const std::string archive = s.BackupDir + s.DateName;

    for (const ArchivedFile& file : kArchivedFiles) {
        const std::string copy = s.BackupDir + s.CopyName + file.suffix;

        // The companions start below an empty line, on rows of their own.
        if (file.copy.row > 0) {
            con.PrintLine("");
        }
        StartStep(con, file.copy);
        Progress(con, s, file.copy.progress);
        RunLine(con,
                {"tesslan ", CommandPath(s.UserFile + file.suffix), " ", CommandPath(copy), file.copy_end, s.Redirect},
                file.copy.at);

        StartStep(con, file.archive);
        ArchiveStep(con, s, file.archive.progress + archive, copy, file.archive.at);

        StartStep(con, file.del);
        Progress(con, s, file.del.progress + copy + file.del_end);
        RunLine(con, {"del ", CommandPath(copy), s.Redirect}, file.del.at);
    }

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
