// One file: open the source and the destination under the sharing rules,
// then move the data in blocks behind the turning indicator.
//
// The source is opened reading and denying nothing, so other stations keep
// their use of it. An existing destination must be free of every other user
// and writable before it is cut; the new destination is held exclusively
// until it is complete.
#include <algorithm>
#include <cstdint>
#include <optional>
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

// Opens source and destination under the sharing rules, then copies.
Flow OpenAndCopy(State& s) {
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

    // The created file is kept open for the copy. Its handle already denies
    // reading and writing to everybody else (compatibility mode with write
    // access), and closing it to open it again would leave a moment, after
    // the file was cut, in which another station could take it: this copy
    // would then fail and leave the destination empty although another
    // station had just written it whole.
    s.DestHandle = CreateFile(s.DestPath, 0, s.LastError);
    if (s.LastError != 0)
        return GiveUpFile(s, "Destination File Error (" + s.DestPath + ")");
    // Cut or new, it holds less than its source until the copy ends: a
    // signal must not leave it looking like a copy.
    s.DestUnfinished = true;
    RemoveIfEnded(s.DestHandle);
    return CopyBlocks(s);
}

// Blocks moved by one system call when nothing is locked: up to 8 MiB,
// which needs no buffer, so memory stays flat whatever the file's size.
constexpr std::uint64_t kRunBlocks = 1024;
// A run draws only its last frame, so on slow media the indicator would
// stand still for as long as a run takes. Runs are shortened until one
// takes no longer than a frame may stand for (1/50 s), and lengthened again
// while they take much less.
constexpr std::int64_t kFrameNs = 20'000'000;

std::uint64_t NextRunLength(std::uint64_t blocks, std::int64_t took_ns) {
    if (took_ns > kFrameNs)
        return std::max<std::uint64_t>(1, blocks / 2);
    if (took_ns < kFrameNs / 4)
        return std::min(kRunBlocks, blocks * 2);
    return blocks;
}
// A file's first blocks go one by one: most files end within them, and for
// those a move inside the system saves nothing.
constexpr std::uint64_t kFirstBlocks = 256;

// Turns the indicator one step for each of `steps` blocks written. On the
// display all steps of a run happen at once and only the last frame would
// stay, so only it is drawn; redirected output gets every frame, in one
// write.
void StepIndicator(State& s, std::uint64_t steps) {
    if (steps == 0)
        return;
    std::string frames;
    for (std::uint64_t i = 0; i < steps; ++i) {
        s.FrameIndex = s.FrameIndex % 4 + 1;
        if (!OutputIsDisplay())
            frames += s.ProgressFrames[static_cast<std::size_t>(s.FrameIndex)];
    }
    if (OutputIsDisplay())
        frames = s.ProgressFrames[static_cast<std::size_t>(s.FrameIndex)];
    ShowIndicator(s, frames);
}

// One block: one seek, one read (which probes for locks), one write and one
// indicator step. A locked block is waited for and then read again from its
// start, so every byte is written once. Gives how the file ends, or nothing
// while the copy goes on.
std::optional<Flow> CopyBlock(State& s) {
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
        return std::nullopt;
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
        StepIndicator(s, 1);
    }
    s.LastError = 0;
    return std::nullopt;
}

// Block after block, `blocks` of them from the next block on.
std::optional<Flow> CopyRunByBlocks(State& s, std::uint64_t blocks) {
    const std::uint64_t run_end = s.BlockNumber + blocks;
    while (!s.EndOfSource && s.BlockNumber < run_end) {
        if (const auto end = CopyBlock(s))
            return end;
    }
    return std::nullopt;
}

enum class RunOutcome { Moved, Declined, Failed };

// How the next run of blocks goes.
enum class Pace { FirstRunByBlocks, Moves, BlocksOnly };

// Leaves the state as the block loop would after the same blocks: every
// full block and a last short one count as written, and the read that
// found the end counts as a read.
void CountRun(State& s, std::uint64_t count, bool source_ended) {
    const std::uint64_t full = count / kBlockSize;
    const auto rest = static_cast<std::size_t>(count % kBlockSize);
    s.BlockNumber += full;
    if (full > 0)
        s.BlockLength = kBlockSize;
    if (source_ended) {
        ++s.BlockNumber;
        s.BlockLength = rest;
        s.EndOfSource = true;
    }
    StepIndicator(s, full + (source_ended && rest > 0 ? 1 : 0));
}

// A whole run in one probe and one move inside the system. A lock anywhere
// in the run declines it, so the block loop meets the locked block exactly.
// A failed move keeps the full blocks it moved and drops a partial one: the
// block loop then copies on from that block, and the read or write that
// fails names its file.
RunOutcome MoveRun(State& s, std::uint64_t blocks) {
    const std::uint64_t length = blocks * kBlockSize;
    SeekBlock(s.SourceHandle, kBlockSize, s.BlockNumber);
    ProbeRun(s.SourceHandle, length, s.LastError);
    if (s.LastError != 0) {
        s.LastError = 0;
        return RunOutcome::Declined;
    }
    std::uint64_t count = 0;
    CopyRun(s.SourceHandle, s.DestHandle, length, count, s.LastError);
    const bool failed = s.LastError > 0;
    CountRun(s, failed ? count / kBlockSize * kBlockSize : count, s.LastError == -1);
    if (failed && count % kBlockSize != 0)
        CutAtBlock(s.DestHandle, kBlockSize, s.BlockNumber);
    s.LastError = 0;
    return failed ? RunOutcome::Failed : RunOutcome::Moved;
}

}  // namespace

// All that a file printed is written when its handling ends.
Flow CopyOneFile(State& s) {
    const Flow flow = OpenAndCopy(s);
    FlushOutput();
    return flow;
}

// Runs of blocks move inside the system while nothing is locked; a run with
// a lock goes block by block, and after a failed move the rest of the file
// does. The first blocks of a file go one by one too.
Flow CopyBlocks(State& s) {
    const std::string copy_line = "Copying " + s.SourcePath + " to " + s.DestPath;
    PrintText(copy_line);
    s.ProgressColumn = static_cast<int>(host::glyphs::ColumnCount(copy_line)) + 2;
    s.ProgressRow = CursorRow();
    ShowIndicator(s, s.ProgressFrames[0]);
    s.FrameIndex = 0;
    s.EndOfSource = false;
    s.BlockNumber = 1;

    Pace pace = Pace::FirstRunByBlocks;
    std::uint64_t run_blocks = kRunBlocks;
    while (!s.EndOfSource) {
        if (pace == Pace::Moves) {
            const std::int64_t started = ElapsedNanoseconds();
            const RunOutcome got = MoveRun(s, run_blocks);
            run_blocks = NextRunLength(run_blocks, ElapsedNanoseconds() - started);
            if (got == RunOutcome::Moved) {
                if (!s.EndOfSource)
                    FlushOutput();
                continue;
            }
            if (got == RunOutcome::Failed)
                pace = Pace::BlocksOnly;
        }
        const std::uint64_t blocks = pace == Pace::FirstRunByBlocks ? kFirstBlocks : kRunBlocks;
        if (const auto end = CopyRunByBlocks(s, blocks))
            return *end;
        if (pace == Pace::FirstRunByBlocks)
            pace = Pace::Moves;
        if (!s.EndOfSource)
            FlushOutput();
    }

    SetCursor(s.ProgressRow, s.ProgressColumn);
    PrintLine("     ");
    s.CopyComplete = true;
    CompleteFile(s);
    return Flow::NextFile;
}

}  // namespace tesslan
