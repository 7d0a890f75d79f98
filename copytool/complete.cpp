// Closing a file, carrying the source's date and time, and ending the run.
#include "console.h"
#include "services.h"
#include "steps.h"

namespace tesslan {

// Closes whatever is open, the destination first. Only a copy that reached
// the end of its source gets the source's date and time: a partial copy
// with the source's stamp would look like a good one.
void CompleteFile(State& s) {
    if (s.DestHandle > 0) {
        CloseFile(s.DestHandle);
        s.DestHandle = 0;
    }
    if (s.SourceHandle > 0) {
        CloseFile(s.SourceHandle);
        s.SourceHandle = 0;
    }
    if (!s.CopyComplete)
        return;
    GetFileDate(s.SourceOpenPath, s.FileStamp);
    GetFileTime(s.SourceOpenPath, s.FileStamp);
    if (s.FileStamp.month != -1 && s.FileStamp.hour != -1)
        SetFileStamp(s.DestPath, s.FileStamp);
}

void FinishRun(State& s) {
    CompleteFile(s);
    EndProgram();
}

void RunCopyTool(State& s, const std::vector<std::string>& args) {
    if (StartUp(s, args) == Flow::EndRun)
        return;
    if (ResolveSource(s) == Flow::EndRun)
        return;
    if (ResolveDest(s) == Flow::EndRun)
        return;
    RunLoop(s);
}

}  // namespace tesslan
