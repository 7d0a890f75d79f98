// Path resolution and the floppy-drive check.
//
// Paths stay as typed, relative ones relative. "/" separates directories as
// "\" does, so Linux paths resolve the way their users expect.
#include <string>
#include <string_view>

#include "console.h"
#include "host/dosfs.h"
#include "host/text.h"
#include "services.h"
#include "steps.h"

namespace tesslan {
namespace {

using host::text::IsSeparator;

bool EndsInSeparator(std::string_view text) { return !text.empty() && IsSeparator(text.back()); }

// The separator to append: the one the text already uses last, "\" when it
// has none.
char SeparatorFor(std::string_view text) {
    const std::size_t last = text.find_last_of("\\/");
    return last == std::string_view::npos ? '\\' : text[last];
}

// The drive letter when the second character is a colon, else "".
std::string DriveOf(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' ? std::string(1, path[0]) : std::string();
}

// Only capital A and B are floppy drives to test; a small letter is not.
bool IsFloppy(std::string_view drive) { return drive == "A" || drive == "B"; }

}  // namespace

bool WaitForDrive(std::string_view drive) {
    while (DriveReady(drive) != 0) {
        PrintText("Drive " + std::string(drive) + " not ready.  (Esc) aborts, any other key to (R)etry?");
        std::string key;
        while ((key = ReadKey()).empty()) {
            // Nobody at the keyboard: the prompt ends as Esc would.
            if (!KeysCanCome()) return false;
            WaitForKeyBriefly();
        }
        if (key == "\x1b") return false;
    }
    return true;
}

Flow ResolveSource(State& s) {
    s.SourceDrive = DriveOf(s.SourceSpec);
    if (IsFloppy(s.SourceDrive) && !WaitForDrive(s.SourceDrive)) return Flow::EndRun;
    if (IsDirectory(s.SourceSpec) && !EndsInSeparator(s.SourceSpec)) s.SourceSpec += SeparatorFor(s.SourceSpec);
    if (EndsInSeparator(s.SourceSpec) || (!s.SourceSpec.empty() && s.SourceSpec.back() == ':')) s.SourceSpec += "*.*";
    const std::size_t last = s.SourceSpec.find_last_of("\\/:");
    s.SourceDir = last == std::string::npos ? std::string() : s.SourceSpec.substr(0, last + 1);
    return Flow::NextFile;
}

namespace {

// The destinations' folder is held once for the whole run, so every copy
// lands in the folder resolved here even when its path comes to lead
// elsewhere meanwhile; a folder that is not there stays missing for every
// file, which then reports it.
void HoldDestFolder(State& s) {
    const host::dosfs::NameParts parts = host::dosfs::SplitName(s.DestSpec);
    (void)s.DestFolder.Hold(s.DestIsFile ? parts.folder : std::string_view(s.DestSpec));
    s.DestEntry = s.DestIsFile ? std::string(parts.name) : std::string();
    s.DestInFolder = true;
}

}  // namespace

Flow ResolveDest(State& s) {
    if (!s.DestGiven) {
        HoldDestFolder(s);
        return Flow::NextFile;
    }
    s.DestDrive = DriveOf(s.DestSpec);
    if (IsFloppy(s.DestDrive) && !WaitForDrive(s.DestDrive)) return Flow::EndRun;
    // A drive alone takes the found names as they are.
    if (!(s.DestSpec.size() == 2 && s.DestSpec[1] == ':')) {
        if (IsDirectory(s.DestSpec)) {
            if (!EndsInSeparator(s.DestSpec)) s.DestSpec += SeparatorFor(s.DestSpec);
        } else {
            s.DestIsFile = true;
        }
    }
    HoldDestFolder(s);
    return Flow::NextFile;
}

}  // namespace tesslan
