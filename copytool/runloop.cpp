// The search for source files and the loop over them.
#include <string>

#include "console.h"
#include "services.h"
#include "steps.h"

namespace tesslan {

std::string FindErrorText(std::int16_t code) {
    switch (code) {
    // The text of a short write. FindFirst's own -1 (kEmptySearch) would
    // get it too, but the run never searches an empty specification.
    case kShortCount: return "Disk Full";
    case 2:
    case 18: return "File Not Found";
    case 3: return "Path Not Found";
    case 5: return "Share Failure";
    case 15: return "Invalid Drive";
    default: return std::to_string(code);
    }
}

Flow RunLoop(State& s) {
    FindFirst(s.SourceSpec, 0, s.LastError);
    if (s.LastError != 0) {
        PrintText("No Source File(s) Found");
        PrintLine(" (" + FindErrorText(s.LastError) + ")");
        return Flow::EndRun;
    }
    s.FoundFileName = GetFoundName();
    if (CopyOneFile(s) == Flow::EndRun) return Flow::EndRun;
    for (;;) {
        // Running out of files is the normal end of a run.
        FindNext(s.LastError);
        if (s.LastError != 0) return Flow::EndRun;
        s.FoundFileName = GetFoundName();
        // Esc between two files stops the run; any other key is dropped.
        if (ReadKey() == "\x1b") {
            PrintLine("");
            PrintLine("Copy Aborted");
            return Flow::EndRun;
        }
        if (CopyOneFile(s) == Flow::EndRun) return Flow::EndRun;
    }
}

namespace {

// The order of a run: start-up, source, destination, the search loop. Each
// may end the run early; main then leaves through FinishRun.
void RunSteps(State& s, const std::vector<std::string>& args) {
    if (StartUp(s, args) == Flow::EndRun) return;
    if (ResolveSource(s) == Flow::EndRun) return;
    if (ResolveDest(s) == Flow::EndRun) return;
    RunLoop(s);
}

}  // namespace

// What the run printed is all written before it leaves.
void RunCopyTool(State& s, const std::vector<std::string>& args) {
    RunSteps(s, args);
    FlushOutput();
}

}  // namespace tesslan
