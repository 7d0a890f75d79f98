// Closing a file, carrying the source's date and time, and ending the run.
#include "console.h"
#include "services.h"
#include "steps.h"

namespace tesslan {

void CloseHandle(int& handle) {
    if (handle > 0) CloseFile(handle);
    handle = 0;
}

// Closes whatever is open. Only a copy that reached the end of its source
// gets the source's date and time: a partial copy with the source's stamp
// would look like a good one. Date and time come from one read of the
// source, so they belong to the same moment.
//
// Both are read and set through the handles, while both files are still
// open: closing them and opening them again by name would leave a moment
// in which the names could come to lead to other files, and the copy could
// get the date of a file it never copied (or give a file it never wrote
// the date). Nobody else can have the destination open meanwhile: its
// handle denies everything until it is closed. The destination closes
// before the source.
//
// The close of a copy is its last write: a network file system reports
// there what its writes met on the way to the disk (EIO, ENOSPC, EDQUOT).
// Its error goes into LastError, the stamp is taken back, and the copy
// counts as partial from then on.
void CompleteFile(State& s) {
    // Whole, or given up with its message: from now on a signal leaves it.
    if (s.DestUnfinished) {
        KeepIfEnded();
        s.DestUnfinished = false;
    }
    if (!s.CopyComplete || s.DestHandle <= 0) {
        CloseHandle(s.DestHandle);
        CloseHandle(s.SourceHandle);
        return;
    }
    GetFileDateTime(s.SourceHandle, s.FileStamp);
    if (s.FileStamp.month != -1 && s.FileStamp.hour != -1) SetFileStamp(s.DestHandle, s.FileStamp);
    std::int16_t closed = 0;
    if (s.FileStamp.month != -1 && s.FileStamp.hour != -1)
        CloseStampedFile(s.DestHandle, s.DestName, closed);
    else
        CloseFile(s.DestHandle, closed);
    s.DestHandle = 0;
    CloseHandle(s.SourceHandle);
    if (closed != 0) {
        s.LastError = closed;
        s.CopyComplete = false;
    }
}

void FinishRun(State& s) {
    CompleteFile(s);
    EndProgram();
}

}  // namespace tesslan
