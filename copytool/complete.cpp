// Closing a file, carrying the source's date and time, and ending the run.
#include "console.h"
#include "services.h"
#include "steps.h"

namespace tesslan {

void CloseHandle(int& handle) {
    if (handle > 0)
        CloseFile(handle);
    handle = 0;
}

// Closes whatever is open. Only a copy that reached the end of its source
// gets the source's date and time: a partial copy with the source's stamp
// would look like a good one. Date and time come from one read of the
// source, so they belong to the same moment.
//
// The date services close the handles themselves, the source's first: a
// file read again by name while this program still holds it is told
// through the handle (the outcome of closing first and opening again,
// without a new admission). Without a stamp the destination closes first.
//
// The close of a copy is its last write: a network file system reports
// there what its writes met on the way to the disk (EIO, ENOSPC, EDQUOT).
// Its error goes into LastError, and the copy counts as partial from then
// on, so it keeps no stamp, also when the run's end completes it again.
void CompleteFile(State& s) {
    // Whole, or given up with its message: from now on a signal leaves it.
    if (s.DestUnfinished) {
        KeepIfEnded();
        s.DestUnfinished = false;
    }
    if (!s.CopyComplete) {
        CloseHandle(s.DestHandle);
        CloseHandle(s.SourceHandle);
        return;
    }
    GetFileDateTime(s.SourceOpenPath, s.FileStamp, s.SourceHandle);
    std::int16_t closed = 0;
    if (s.FileStamp.month != -1 && s.FileStamp.hour != -1) {
        SetFileStamp(s.DestOpenPath, s.FileStamp, s.DestHandle, closed);
    } else if (s.DestHandle > 0) {
        CloseFile(s.DestHandle, closed);
        s.DestHandle = 0;
    }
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
