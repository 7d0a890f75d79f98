// The wait at a source that another station holds or has locked.
//
// The failed operation is retried on its own every five seconds (91 timer
// ticks); meanwhile the user may skip the file or abort the run.
#include <string>

#include "console.h"
#include "services.h"
#include "steps.h"

namespace tesslan {
namespace {

constexpr std::int64_t kRetryTicks = 91;
const char* const kLockPrompt = "File Locked - Retry in 5 secs: (S)kip, (A)bort? ";

}  // namespace

LockChoice LockedFileWait(State& s, WaitFrom from) {
    // Ends the copy line or the previous prompt.
    PrintLine("");
    LockChoice choice = LockChoice::Retry;
    for (bool answered = false; !answered;) {
        PrintText(kLockPrompt);
        // Elapsed ticks on a clock that never goes back, so a wait across
        // midnight is as long as any other.
        const std::int64_t start = ElapsedClock();
        for (;;) {
            if (ElapsedClock() - start > kRetryTicks)
                return LockChoice::Retry;
            std::string key = ReadKey();
            // Ctrl+G aborts without an echo.
            if (key == "\x07") {
                choice = LockChoice::Abort;
                answered = true;
                break;
            }
            if (key.empty()) {
                PauseBriefly();
                continue;
            }
            key = UpperCase(key);
            PrintLine(key);
            if (key == "S")
                choice = LockChoice::Skip;
            else if (key == "A")
                choice = LockChoice::Abort;
            // Any other key brings the prompt back with a fresh period.
            answered = choice != LockChoice::Retry;
            break;
        }
    }
    CompleteFile(s);
    // Only a copy that has begun writing leaves a partial destination; a
    // destination untouched by this file stays as it was.
    if (from == WaitFrom::BlockRead) {
        std::int16_t ignored = 0;
        DeleteFile(s.DestPath, ignored);
    }
    s.LastError = 0;
    return choice;
}

}  // namespace tesslan
