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

// The names of this file. Shown and compared names are upper case; the
// file system gets the names as typed and found, so the source is the very
// file that was found and a copy keeps the case its name was given in.
// Both are opened in the folders the run holds: the search's, and the
// destination's.
void BuildNames(State& s) {
    const std::string source = s.SourceDir + s.FoundFileName;
    s.SourcePath = UpperCase(source);
    s.SourceName = SearchFolder().held() ? FileName(SearchFolder(), s.FoundFileName) : FileName(source);
    s.SourceName.listed = SearchFolder().held() && FoundListed();
    const std::string dest = s.DestIsFile ? s.DestSpec : s.DestSpec + s.FoundFileName;
    s.DestPath = UpperCase(dest);
    s.DestName = s.DestInFolder ? FileName(s.DestFolder, s.DestIsFile ? s.DestEntry : s.FoundFileName) : FileName(dest);
    s.DestExact = false;
}

// A destination that exists in another case is that file, replaced in
// place. A found name whose folder holds it in other cases too is the
// exception: its destination may be the copy of one of those, and each
// spelling must arrive as its own file.
void CheckDestination(State& s) {
    s.DestExists = FileExists(s.DestName);
    if (s.DestExists && !s.DestIsFile && HasCaseTwin(s.SourceName)) {
        s.DestExact = true;
        s.DestExists = FileExists(s.DestName, NameCase::Exact);
    }
}

// A failed file is named on one line and closed; the run goes on.
Flow GiveUpFile(State& s, const std::string& message) {
    PrintLine(message);
    CompleteFile(s);
    return Flow::NextFile;
}

enum class SourceOpen { Opened, Failed, Skipped, Aborted };

// Opens the source, waiting while another station holds it.
SourceOpen OpenSource(State& s) {
    for (;;) {
        s.SourceHandle = OpenShared(s.SourceName, Access::Read, Share::DenyNone, s.LastError);
        if (s.LastError != host::kDosAccessDenied) return s.LastError == 0 ? SourceOpen::Opened : SourceOpen::Failed;
        s.LockChoice = LockedFileWait(s, WaitFrom::SourceOpen);
        if (s.LockChoice == LockAnswer::Skip) return SourceOpen::Skipped;
        if (s.LockChoice == LockAnswer::Abort) return SourceOpen::Aborted;
    }
}

// Shows a frame (or the blanks that erase it) at the indicator's place.
// The row is taken once, where the text before it ended: asking again after
// each frame would move an indicator beyond the last column one row down
// with every block.
void ShowIndicator(State& s, const std::string& text) { PrintAt(s.ProgressRow, s.ProgressColumn, text); }

// The indicator's place from the row the cursor stands on. The frames and
// the five blanks that erase them take five cells; a place that runs on
// below the bottom row gets its room by one scroll now, so that no frame
// scrolls the screen and every frame lands on the same cells.
void PlaceIndicator(State& s) { s.ProgressRow = MakeRoom(CursorRow(), s.ProgressColumn, 5); }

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
    CheckDestination(s);
    const NameCase dest_case = s.DestExact ? NameCase::Exact : NameCase::Any;
    if (s.DestExists) {
        s.DestHandle = OpenShared(s.DestName, Access::ReadWrite, Share::DenyAll, s.LastError, dest_case);
        CloseHandle(s.DestHandle);
    }
    if (s.LastError != 0) return GiveUpFile(s, "Cannot Create (" + s.DestPath + ") - Currently in Use!");

    // The created file is kept open for the copy. Its handle already denies
    // reading and writing to everybody else (compatibility mode with write
    // access), and closing it to open it again would leave a moment, after
    // the file was cut, in which another station could take it: this copy
    // would then fail and leave the destination empty although another
    // station had just written it whole.
    // A new copy is no more open to others than its source; one that was
    // there keeps its own mode.
    s.DestHandle = CreateFile(s.DestName, 0, s.LastError, dest_case, CopyMode(s.SourceHandle));
    if (s.LastError != 0) return GiveUpFile(s, "Destination File Error (" + s.DestPath + ")");
    // Cut or new, it holds less than its source until the copy ends: a
    // signal must not leave it looking like a copy.
    s.DestUnfinished = true;
    RemoveIfEnded(s.DestHandle);
    return CopyBlocks(s);
}

// Runs of blocks move by one system call each when nothing is locked,
// from a file's first block on: on a file system that shares extents
// (XFS, Btrfs) the move is a clone, so the copy shares its source's data
// as cp's does, and elsewhere it needs no buffer, so memory stays flat
// whatever the file's size. A clone costs about the same for a large run
// as for a small one, so runs may grow up to 1 GiB (the system moves at
// most about 2 GiB a call).
//
// Between two devices the kernel mostly refuses the move, so there a
// file's first blocks go one by one (most files end within them), and
// runs are tried only after them.
constexpr std::uint64_t kFirstRunBlocks = 8;
constexpr std::uint64_t kFirstBlocksElsewhere = 256;
constexpr std::uint64_t kMaxRunBlocks = std::uint64_t{1} << 17;
// A declined run (a lock in it) goes block by block, at most this many
// blocks, so the locked block is met where it is.
constexpr std::uint64_t kBlocksAtALock = 1024;
// A run draws only its last frame, so on slow media the indicator would
// stand still for as long as a run takes. A file starts with a short run;
// runs are shortened until one takes no longer than a frame may stand for
// (1/50 s), and lengthened while they take much less: until a run of the
// file has been too slow, as far as the last one's pace says a run may
// take a quarter of a frame, and after that by doubling.
constexpr std::int64_t kFrameNs = 20'000'000;

std::uint64_t NextRunLength(std::uint64_t blocks, std::int64_t took_ns, bool& slowed) {
    if (took_ns > kFrameNs) {
        slowed = true;
        return std::max<std::uint64_t>(1, blocks / 2);
    }
    if (took_ns >= kFrameNs / 4) return blocks;
    if (slowed) return std::min(kMaxRunBlocks, blocks * 2);
    for (std::int64_t expected = took_ns * 2; blocks < kMaxRunBlocks && expected < kFrameNs / 4; expected *= 2)
        blocks *= 2;
    return std::min(kMaxRunBlocks, blocks);
}

// Turns the indicator one step for each of `steps` blocks written.
// Redirected output gets every frame, in one write; the display shows the
// frame of a block written on its own.
void StepIndicator(State& s, std::uint64_t steps) {
    if (steps == 0) return;
    const auto first = static_cast<std::uint64_t>(s.FrameIndex);
    const auto frame = [&](std::uint64_t step) -> const std::string& {
        return s.ProgressFrames[static_cast<std::size_t>((first + step - 1) % 4 + 1)];
    };
    s.FrameIndex = static_cast<int>((first + steps - 1) % 4 + 1);
    s.ShownFrame = s.FrameIndex;
    if (OutputIsDisplay()) {
        ShowIndicator(s, frame(steps));
        return;
    }
    // The frames repeat every four steps: a long run's are whole rounds of
    // four, then the steps left over.
    std::string rest;
    for (std::uint64_t step = 1; step <= steps % 4; ++step) rest += frame(step);
    if (steps < 4) {
        ShowIndicator(s, rest);
        return;
    }
    std::string round;
    for (std::uint64_t step = 1; step <= 4; ++step) round += frame(step);
    ShowIndicator(s, round);
    PrintRepeated(round, steps / 4 - 1);
    PrintText(rest);
}

// How long a frame stands on the display while runs move the data.
constexpr std::int64_t kTurnNs = 100'000'000;

// The steps of a run happen at once, and a run's length is a multiple of 4
// blocks, so its last frame would be the same after every run and the
// indicator would stand still. On the display the indicator therefore
// turns by the clock while runs move: one step whenever a frame has stood
// for kTurnNs.
void StepIndicatorForRun(State& s, std::uint64_t steps) {
    if (steps == 0) return;
    if (!OutputIsDisplay()) {
        StepIndicator(s, steps);
        return;
    }
    s.FrameIndex = static_cast<int>((static_cast<std::uint64_t>(s.FrameIndex) + steps - 1) % 4 + 1);
    const std::int64_t now = ElapsedNanoseconds();
    if (now - s.FrameShownAt < kTurnNs) return;
    s.ShownFrame = s.ShownFrame % 4 + 1;
    s.FrameShownAt = now;
    ShowIndicator(s, s.ProgressFrames[static_cast<std::size_t>(s.ShownFrame)]);
}

// A block that another station has locked: the wait, and how the file goes
// on after it (nothing while the copy goes on, the block read again).
std::optional<Flow> WaitAtLockedBlock(State& s) {
    s.LockChoice = LockedFileWait(s, WaitFrom::BlockRead);
    if (s.LockChoice == LockAnswer::Skip) return Flow::NextFile;
    if (s.LockChoice == LockAnswer::Abort) return Flow::EndRun;
    // The indicator goes on behind the prompt, on its row.
    PlaceIndicator(s);
    return std::nullopt;
}

// Whole blocks of a hole in the source, from the next block on: nothing to
// read or write, but a lock another station holds there stops the copy as
// it does over data (the range is probed, not read). Gives whether the
// next block began such a hole, and how the file ends when its wait ends
// it.
bool SkipHoleBlocks(State& s, std::optional<Flow>& end) {
    bool hole = false;
    std::uint64_t length = 0;
    SeekBlock(s.SourceHandle, kBlockSize, s.BlockNumber);
    ExtentAt(s.SourceHandle, hole, length);
    std::uint64_t blocks = hole ? length / kBlockSize : 0;
    if (blocks == 0) return false;
    ProbeRun(s.SourceHandle, blocks * kBlockSize, s.LastError);
    if (s.LastError == host::kDosAccessDenied && blocks > 1) {
        blocks = 1;
        ProbeRun(s.SourceHandle, kBlockSize, s.LastError);
    }
    if (s.LastError == host::kDosAccessDenied) {
        end = WaitAtLockedBlock(s);
        return true;
    }
    s.LastError = 0;
    s.BlockNumber += blocks;
    s.BlockLength = kBlockSize;
    StepIndicatorForRun(s, blocks);
    return true;
}

// One block: one seek, one read (which probes for locks), one write and one
// indicator step. A locked block is waited for and then read again from its
// start, so every byte is written once. Gives how the file ends, or nothing
// while the copy goes on.
std::optional<Flow> CopyBlock(State& s) {
    if (s.SourceSparse) {
        std::optional<Flow> end;
        if (SkipHoleBlocks(s, end)) return end;
    }
    s.CopyBuffer.assign(kBlockSize, '\0');
    SeekBlock(s.SourceHandle, kBlockSize, s.BlockNumber);
    ReadBlock(s.SourceHandle, s.CopyBuffer, s.BlockLength, s.LastError);
    if (s.LastError == host::kDosAccessDenied) return WaitAtLockedBlock(s);
    ++s.BlockNumber;
    if (s.BlockLength < kBlockSize) {
        s.EndOfSource = true;
        s.CopyBuffer.resize(s.BlockLength);
    }
    if (s.LastError != 0 && s.LastError != kShortCount) {
        PrintLine("");
        return GiveUpFile(s, "Error Reading Source (" + s.SourcePath + ")");
    }
    if (s.BlockLength > 0) {
        std::size_t written = 0;
        // Where the block belongs, also after holes that were not written.
        SeekBlock(s.DestHandle, kBlockSize, s.BlockNumber - 1);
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
        if (const auto end = CopyBlock(s)) return end;
    }
    return std::nullopt;
}

enum class RunOutcome { Moved, Declined, Failed };

// How the next run of blocks goes.
enum class Pace { FirstRunByBlocks, Moves, Buffered, BlocksOnly };

// Runs from or to a server: 1 MiB at first, doubled while they move, up
// to 8 MiB (a round trip costs as much as a megabyte on a fast link).
constexpr std::uint64_t kServerRunBlocks = 128;
constexpr std::uint64_t kMaxServerRunBlocks = 1024;

// Leaves the state as the block loop would after the same blocks: every
// full block and a last short one count as written, and the read that
// found the end counts as a read.
void CountRun(State& s, std::uint64_t count, bool source_ended) {
    const std::uint64_t full = count / kBlockSize;
    const auto rest = static_cast<std::size_t>(count % kBlockSize);
    s.BlockNumber += full;
    if (full > 0) s.BlockLength = kBlockSize;
    if (source_ended) {
        ++s.BlockNumber;
        s.BlockLength = rest;
        s.EndOfSource = true;
    }
    StepIndicatorForRun(s, full + (source_ended && rest > 0 ? 1 : 0));
}

// The moves of a run whose source may hold holes: its data extents move
// inside the system, each to its own place, and its holes are skipped
// (the destination keeps them as holes, or zeros where it cannot hold
// one). Past the source's length at its open the rest moves as a plain
// run, which finds the end, or what was added meanwhile.
void CopyRunKeepingHoles(State& s, std::uint64_t length, std::uint64_t& count) {
    const std::uint64_t start = (s.BlockNumber - 1) * kBlockSize;
    count = 0;
    s.LastError = 0;
    while (count < length && s.LastError == 0) {
        bool hole = false;
        std::uint64_t extent = 0;
        SeekTo(s.SourceHandle, start + count);
        ExtentAt(s.SourceHandle, hole, extent);
        const std::uint64_t want = extent == 0 ? length - count : std::min(extent, length - count);
        if (hole) {
            count += want;
            continue;
        }
        SeekTo(s.DestHandle, start + count);
        std::uint64_t moved = 0;
        CopyRun(s.SourceHandle, s.DestHandle, want, moved, s.LastError);
        count += moved;
        if (extent == 0) return;
    }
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
    if (s.SourceSparse)
        CopyRunKeepingHoles(s, length, count);
    else
        CopyRun(s.SourceHandle, s.DestHandle, length, count, s.LastError);
    // A server's own copy meets the locks it keeps for its clients where
    // they are: the blocks it moved before count, and the rest of the run
    // goes block by block, which meets the locked block exactly.
    if (s.LastError == host::kDosAccessDenied && s.CopyOnServer) {
        CountRun(s, count / kBlockSize * kBlockSize, false);
        CutAtBlock(s.DestHandle, kBlockSize, s.BlockNumber);
        s.LastError = 0;
        return RunOutcome::Declined;
    }
    const bool failed = s.LastError > 0;
    CountRun(s, failed ? count / kBlockSize * kBlockSize : count, s.LastError == kShortCount);
    if (failed && count % kBlockSize != 0) CutAtBlock(s.DestHandle, kBlockSize, s.BlockNumber);
    s.LastError = 0;
    return failed ? RunOutcome::Failed : RunOutcome::Moved;
}

// A run through memory, for a copy from or to a server, where each call
// is a round trip: one read and one write of many blocks. A lock a local
// source's probe finds, or the server refuses a read for, declines the
// run; a failed read or write leaves it to the block loop from the run's
// first block, which names the file that failed.
RunOutcome BufferRun(State& s, std::uint64_t blocks) {
    const std::uint64_t length = blocks * kBlockSize;
    SeekBlock(s.SourceHandle, kBlockSize, s.BlockNumber);
    ProbeRun(s.SourceHandle, length, s.LastError);
    if (s.LastError == 0) {
        s.RunBuffer.resize(static_cast<std::size_t>(length));
        ReadBlock(s.SourceHandle, s.RunBuffer, s.BlockLength, s.LastError);
    }
    if (s.LastError == host::kDosAccessDenied) {
        s.LastError = 0;
        return RunOutcome::Declined;
    }
    if (s.LastError > 0) {
        s.LastError = 0;
        return RunOutcome::Failed;
    }
    const std::size_t count = s.BlockLength;
    const bool ended = s.LastError == kShortCount;
    if (count > 0) {
        s.RunBuffer.resize(count);
        std::size_t written = 0;
        SeekBlock(s.DestHandle, kBlockSize, s.BlockNumber);
        WriteBlock(s.DestHandle, s.RunBuffer, written, s.LastError);
        if (s.LastError != 0) {
            CutAtBlock(s.DestHandle, kBlockSize, s.BlockNumber);
            s.LastError = 0;
            return RunOutcome::Failed;
        }
    }
    CountRun(s, count, ended);
    s.LastError = 0;
    return RunOutcome::Moved;
}

}  // namespace

// What a file printed goes out when its handling ends, redirected output
// once enough has gathered (the display's at once); a run's end and every
// wait for a key write all of it.
Flow CopyOneFile(State& s) {
    const Flow flow = OpenAndCopy(s);
    FlushOutputSoon();
    return flow;
}

// Runs of blocks move inside the system while nothing is locked; a run with
// a lock goes block by block, and after a failed move the rest of the file
// does. Between two devices the first blocks of a file go one by one too.
// From or to a server, where the system cannot move them, runs go through
// memory, a megabyte and more each.
Flow CopyBlocks(State& s) {
    const std::string copy_line = "Copying " + s.SourcePath + " to " + s.DestPath;
    PrintText(copy_line);
    s.ProgressColumn = static_cast<int>(host::glyphs::ColumnCount(copy_line)) + 2;
    PlaceIndicator(s);
    ShowIndicator(s, s.ProgressFrames[0]);
    s.FrameIndex = 0;
    s.ShownFrame = 0;
    s.FrameShownAt = ElapsedNanoseconds();
    s.EndOfSource = false;
    s.BlockNumber = 1;
    s.SourceSparse = MayHoldHoles(s.SourceHandle);

    s.CopyOnServer = OnServer(s.SourceHandle) || OnServer(s.DestHandle);
    const bool one_device = OnOneDevice(s.SourceHandle, s.DestHandle);
    Pace pace = one_device ? Pace::Moves : s.CopyOnServer ? Pace::Buffered : Pace::FirstRunByBlocks;
    std::uint64_t run_blocks = pace == Pace::Buffered ? kServerRunBlocks : kFirstRunBlocks;
    bool slowed = false;
    while (!s.EndOfSource) {
        std::uint64_t blocks = pace == Pace::FirstRunByBlocks ? kFirstBlocksElsewhere : kBlocksAtALock;
        if (pace == Pace::Buffered) {
            const RunOutcome got = BufferRun(s, run_blocks);
            if (got == RunOutcome::Moved) {
                run_blocks = std::min(run_blocks * 2, kMaxServerRunBlocks);
                if (!s.EndOfSource) FlushOutput();
                continue;
            }
            if (got == RunOutcome::Failed) pace = Pace::BlocksOnly;
            blocks = std::min(run_blocks, kBlocksAtALock);
            run_blocks = kServerRunBlocks;
        }
        if (pace == Pace::Moves) {
            const std::int64_t started = ElapsedNanoseconds();
            const RunOutcome got = MoveRun(s, run_blocks);
            if (got == RunOutcome::Moved) {
                run_blocks = NextRunLength(run_blocks, ElapsedNanoseconds() - started, slowed);
                if (!s.EndOfSource) FlushOutput();
                continue;
            }
            if (got == RunOutcome::Failed) pace = Pace::BlocksOnly;
            // The declined run goes block by block, and the runs after it
            // start short again.
            blocks = std::min(run_blocks, kBlocksAtALock);
            run_blocks = kFirstRunBlocks;
        }
        if (const auto end = CopyRunByBlocks(s, blocks)) return *end;
        if (pace == Pace::FirstRunByBlocks) pace = Pace::Moves;
        if (!s.EndOfSource) FlushOutput();
    }

    // A source that ended in a hole leaves the copy short of that hole.
    if (s.SourceSparse) {
        EndFileAt(s.DestHandle, (s.BlockNumber - 2) * kBlockSize + s.BlockLength, s.LastError);
        if (s.LastError != 0) {
            PrintLine("");
            return GiveUpFile(s, "Error Writing Destination (" + s.DestPath + ")");
        }
    }
    ShowIndicator(s, "     ");
    PrintLine("");
    s.CopyComplete = true;
    CompleteFile(s);
    // A failed close is a failed write, told on the line below the copy's.
    if (s.LastError != 0) PrintLine("Error Writing Destination (" + s.DestPath + ")");
    return Flow::NextFile;
}

}  // namespace tesslan
