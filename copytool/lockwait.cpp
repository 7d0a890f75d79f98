// The wait at a source that another station holds or has locked.
//
// The failed operation is retried on its own every five seconds (91 timer
// ticks); meanwhile the user may skip the file or abort the run.
#include <algorithm>
#include <string>

#include "console.h"
#include "services.h"
#include "steps.h"

namespace tesslan {
namespace {

constexpr std::int64_t kRetryTicks = 91;
constexpr std::int64_t kMsPerTick = 55;  // a tick is 1/18.2 s
const char* const kLockPrompt = "File Locked - Retry in 5 secs: (S)kip, (A)bort? ";

// The first key typed within one period, or "" when the period ran out.
// Elapsed ticks come from a clock that never goes back, so a wait across
// midnight is as long as any other.
std::string KeyWithinPeriod() {
    const std::int64_t start = ElapsedClock();
    while (ElapsedClock() - start <= kRetryTicks) {
        std::string key = ReadKey();
        if (!key.empty()) return key;
        // Not past the period's end by more than a tick.
        const std::int64_t left = kRetryTicks + 1 - (ElapsedClock() - start);
        WaitForKeyBriefly(static_cast<int>(std::max<std::int64_t>(left, 1) * kMsPerTick));
    }
    return "";
}

}  // namespace

LockAnswer LockedFileWait(State& s, WaitFrom from) {
    // Ends the copy line or the previous prompt.
    PrintLine("");
    for (;;) {
        PrintText(kLockPrompt);
        s.LockChoice = LockAnswer::Retry;
        const std::string key = KeyWithinPeriod();
        if (key.empty()) return s.LockChoice;
        // Ctrl+G aborts without an echo.
        if (key == "\x07") {
            s.LockChoice = LockAnswer::Abort;
            break;
        }
        const std::string answer = UpperCase(key);
        PrintLine(answer);
        if (answer == "S")
            s.LockChoice = LockAnswer::Skip;
        else if (answer == "A")
            s.LockChoice = LockAnswer::Abort;
        if (s.LockChoice != LockAnswer::Retry) break;
        // Any other key brings the prompt back with a fresh period.
    }
    CompleteFile(s);
    // Only a copy that has begun writing leaves a partial destination; a
    // destination untouched by this file stays as it was.
    if (from == WaitFrom::BlockRead) {
        std::int16_t ignored = 0;
        DeleteFile(s.DestName, ignored);
    }
    s.LastError = 0;
    return s.LockChoice;
}

}  // namespace tesslan
