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

// Closes whatever is open, the destination first. Only a copy that reached
// the end of its source gets the source's date and time: a partial copy
// with the source's stamp would look like a good one. Date and time come
// from one read of the source, so they belong to the same moment.
void CompleteFile(State& s) {
    CloseHandle(s.DestHandle);
    CloseHandle(s.SourceHandle);
    if (!s.CopyComplete)
        return;
    GetFileDateTime(s.SourceOpenPath, s.FileStamp);
    if (s.FileStamp.month != -1 && s.FileStamp.hour != -1)
        SetFileStamp(s.DestPath, s.FileStamp);
}

void FinishRun(State& s) {
    CompleteFile(s);
    EndProgram();
}

}  // namespace tesslan
