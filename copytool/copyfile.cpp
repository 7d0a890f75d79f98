// One file: open the source and the destination under the sharing rules,
// then move the data in blocks behind the turning indicator.
//
// The source is opened reading and denying nothing, so other stations keep
// their use of it. An existing destination must be free of every other user
// and writable before it is cut; the new destination is held exclusively
// until it is complete.
#include <string>

#include "console.h"
#include "host/glyphs.h"
#include "services.h"
#include "steps.h"

namespace tesslan {
namespace {

// The names of this file. Shown names are upper case; the source is opened
// by the name the search found, so it is the very file that was found.
void BuildNames(State& s) {
    s.SourceOpenPath = s.SourceDir + s.FoundFileName;
    s.SourcePath = UpperCase(s.SourceOpenPath);
    s.DestPath = UpperCase(s.DestIsFile ? s.DestSpec : s.DestSpec + s.FoundFileName);
}

// A failed file is named on one line and closed; the run goes on.
Flow GiveUpFile(State& s, const std::string& message) {
    PrintLine(message);
    CompleteFile(s);
    return Flow::NextFile;
}

// Opens the source, waiting while another station holds it.
enum class SourceOpen { Opened, Failed, Skipped, Aborted };

SourceOpen OpenSource(State& s) {
    for (;;) {
        s.SourceHandle = OpenShared(s.SourceOpenPath, Access::Read, Share::DenyNone, s.LastError);
        if (s.LastError != host::kDosAccessDenied)
            return s.LastError == 0 ? SourceOpen::Opened : SourceOpen::Failed;
        s.LockChoice = LockedFileWait(s, WaitFrom::SourceOpen);
        if (s.LockChoice == LockAnswer::Skip)
            return SourceOpen::Skipped;
        if (s.LockChoice == LockAnswer::Abort)
            return SourceOpen::Aborted;
    }
}

// Shows a frame (or the blanks that erase it) at the indicator's place.
// The row is taken once, where the text before it ended: asking again after
// each frame would move an indicator beyond the last column one row down
// with every block.
void ShowIndicator(State& s, const std::string& text) {
    SetCursor(s.ProgressRow, s.ProgressColumn);
    PrintText(text);
}

}  // namespace

Flow CopyOneFile(State& s) {
    s.CopyComplete = false;
    BuildNames(s);
    switch (OpenSource(s)) {
    case SourceOpen::Opened: break;
    case SourceOpen::Failed: return GiveUpFile(s, "Source File Error (" + s.SourcePath + ")");
    case SourceOpen::Skipped: return Flow::NextFile;
    case SourceOpen::Aborted: return Flow::EndRun;
    }
    s.LastError = 0;

    // An existing destination that anybody else has open, or that is
    // read-only, is left alone and reported as in use.
    s.DestExists = FileExists(s.DestPath);
    if (s.DestExists) {
        s.DestHandle = OpenShared(s.DestPath, Access::ReadWrite, Share::DenyAll, s.LastError);
        CloseHandle(s.DestHandle);
    }
    if (s.LastError != 0)
        return GiveUpFile(s, "Cannot Create (" + s.DestPath + ") - Currently in Use!");

    s.DestHandle = CreateFile(s.DestPath, 0, s.LastError);
    CloseHandle(s.DestHandle);
    if (s.LastError != 0)
        return GiveUpFile(s, "Destination File Error (" + s.DestPath + ")");
    s.DestHandle = OpenShared(s.DestPath, Access::Write, Share::DenyAll, s.LastError);
    if (s.LastError != 0)
        return GiveUpFile(s, "Destination File Error (" + s.DestPath + ")");
    return CopyBlocks(s);
}

// The block loop: one seek, one read (which probes for locks), one write
// and one indicator step per block. A locked block is waited for and then
// read again from its start, so every byte is written once.
Flow CopyBlocks(State& s) {
    const std::string copy_line = "Copying " + s.SourcePath + " to " + s.DestPath;
    PrintText(copy_line);
    s.ProgressColumn = static_cast<int>(host::glyphs::ColumnCount(copy_line)) + 2;
    s.ProgressRow = CursorRow();
    ShowIndicator(s, s.ProgressFrames[0]);
    s.FrameIndex = 0;
    s.EndOfSource = false;
    s.BlockNumber = 1;

    while (!s.EndOfSource) {
        s.CopyBuffer.assign(kBlockSize, '\0');
        SeekBlock(s.SourceHandle, kBlockSize, s.BlockNumber);
        ReadBlock(s.SourceHandle, s.CopyBuffer, s.BlockLength, s.LastError);
        if (s.LastError == host::kDosAccessDenied) {
            s.LockChoice = LockedFileWait(s, WaitFrom::BlockRead);
            if (s.LockChoice == LockAnswer::Skip)
                return Flow::NextFile;
            if (s.LockChoice == LockAnswer::Abort)
                return Flow::EndRun;
            // The indicator goes on behind the prompt, on its row.
            s.ProgressRow = CursorRow();
            continue;
        }
        ++s.BlockNumber;
        if (s.BlockLength < kBlockSize) {
            s.EndOfSource = true;
            s.CopyBuffer.resize(s.BlockLength);
        }
        if (s.LastError != 0 && s.LastError != -1) {
            PrintLine("");
            return GiveUpFile(s, "Error Reading Source (" + s.SourcePath + ")");
        }
        if (s.BlockLength > 0) {
            std::size_t written = 0;
            WriteBlock(s.DestHandle, s.CopyBuffer, written, s.LastError);
            if (s.LastError != 0) {
                PrintLine("");
                return GiveUpFile(s, "Error Writing Destination (" + s.DestPath + ")");
            }
            s.FrameIndex = s.FrameIndex % 4 + 1;
            ShowIndicator(s, s.ProgressFrames[static_cast<std::size_t>(s.FrameIndex)]);
        }
        s.LastError = 0;
    }

    SetCursor(s.ProgressRow, s.ProgressColumn);
    PrintLine("     ");
    s.CopyComplete = true;
    CompleteFile(s);
    return Flow::NextFile;
}

}  // namespace tesslan
