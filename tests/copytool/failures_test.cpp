// Read and write failures in the middle of a copy, made by the host's
// system-call table: the partial destination stays, unstamped.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console.h"
#include "copytool_fixture.h"
#include "host/caches.h"
#include "host/sys.h"
#include "steps.h"

namespace copytool_test {
namespace {

// The second read or write of file data fails.
int data_calls = 0;
int fail_errno = 0;
decltype(host::SysCalls::pread) live_read = nullptr;
decltype(host::SysCalls::pwrite) live_write = nullptr;

ssize_t FailingRead(int fd, void* buf, size_t len, off_t pos) {
    if (++data_calls == 2) {
        errno = fail_errno;
        return -1;
    }
    return live_read(fd, buf, len, pos);
}

ssize_t FailingWrite(int fd, const void* buf, size_t len, off_t pos) {
    if (++data_calls == 2) {
        errno = fail_errno;
        return -1;
    }
    return live_write(fd, buf, len, pos);
}

// A kernel that cannot move data between the files: every block goes
// through read and write.
ssize_t UnsupportedMove(int, off_t*, int, off_t*, size_t, unsigned) {
    errno = EXDEV;
    return -1;
}

class MidCopyFailure : public ::testing::Test {
protected:
    harness::ScratchDir dir;
    void TearDown() override { host::ResetSysCalls(); }

    // The state of a copy of SRC.BIN onto a DST.BIN that does not exist yet,
    // with the live system calls in the table and kept for the fakes.
    tesslan::State FreshCopy() {
        std::remove(dir.Path("DST.BIN").c_str());
        tesslan::State s;
        tesslan::FillProgressFrames(s);
        s.SourceDir = dir.path() + "/";
        s.FoundFileName = "SRC.BIN";
        s.DestSpec = dir.Path("DST.BIN");
        s.DestIsFile = true;
        host::ResetSysCalls();
        live_read = host::Sys().pread;
        live_write = host::Sys().pwrite;
        return s;
    }

    // Copies the file with the fakes in place and gives what it printed;
    // the live calls are back afterwards.
    static std::string CopyWithFakes(tesslan::State& s) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(tesslan::CopyOneFile(s), tesslan::Flow::NextFile);
        tesslan::FlushOutput();
        std::string out = testing::internal::GetCapturedStdout();
        host::ResetSysCalls();
        return out;
    }
};

TEST_F(MidCopyFailure, PartialDestinationStaysWithoutTheSourceStamp) {
    const struct {
        bool fail_read;
        int err;
        std::string message;
    } cases[] = {
        {true, EIO, "Error Reading Source ("},
        {false, EIO, "Error Writing Destination ("},
        {false, ENOSPC, "Error Writing Destination ("},  // disk full before a byte moved
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + std::to_string(c.err));
        dir.Write("SRC.BIN", Pattern(10000));
        SetOddTime(dir.Path("SRC.BIN"));
        tesslan::State s = FreshCopy();
        data_calls = 0;
        fail_errno = c.err;
        host::Sys().copy_file_range = UnsupportedMove;
        if (c.fail_read)
            host::Sys().pread = FailingRead;
        else
            host::Sys().pwrite = FailingWrite;
        testing::internal::CaptureStdout();
        EXPECT_EQ(tesslan::CopyOneFile(s), tesslan::Flow::NextFile);
        // FinishRun completes the last file once more.
        tesslan::CompleteFile(s);
        tesslan::FlushOutput();
        const std::string out = testing::internal::GetCapturedStdout();
        host::ResetSysCalls();

        const std::string source = Upper(dir.Path("SRC.BIN"));
        const std::string dest = Upper(dir.Path("DST.BIN"));
        EXPECT_EQ(out, "Copying " + source + " to " + dest + ".... ...\r\n" + c.message +
                           (c.fail_read ? source : dest) + ")\r\n");
        EXPECT_EQ(dir.Read("DST.BIN"), Pattern(8192));
        EXPECT_FALSE(SameTime(ModTime(dir.Path("DST.BIN")), ModTime(dir.Path("SRC.BIN"))));
        EXPECT_EQ(s.SourceHandle, 0);
        EXPECT_EQ(s.DestHandle, 0);
    }
}

// While the data moves, other files are renamed over the source's name,
// the destination's, or both. The copy gets the time of the file it
// copied, and the file it wrote gets it; the files now at the names keep
// their own times.
std::function<void()> g_first_move;
decltype(host::SysCalls::copy_file_range) live_move = nullptr;

void FirstMoveOnce() {
    if (g_first_move) std::exchange(g_first_move, nullptr)();
}
ssize_t ReadAfterChange(int fd, void* buf, size_t len, off_t pos) {
    if (fd > 2) FirstMoveOnce();
    return live_read(fd, buf, len, pos);
}
ssize_t MoveAfterChange(int in, off_t* in_pos, int out, off_t* out_pos, size_t len, unsigned flags) {
    FirstMoveOnce();
    return live_move(in, in_pos, out, out_pos, len, flags);
}

TEST_F(MidCopyFailure, CopyCarriesTheTimeOfTheFileItCopied) {
    const struct {
        bool source_renamed_over, dest_renamed_over;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.source_renamed_over) + std::to_string(c.dest_renamed_over));
        for (const char* name : {"COPIED.BIN", "WROTE.BIN", "OTHERSRC.BIN", "OTHERDST.BIN"})
            std::remove(dir.Path(name).c_str());
        dir.Write("SRC.BIN", Pattern(10000));
        SetOddTime(dir.Path("SRC.BIN"), 1'500'000'000);
        ASSERT_EQ(link(dir.Path("SRC.BIN").c_str(), dir.Path("COPIED.BIN").c_str()), 0);
        tesslan::State s = FreshCopy();
        live_move = host::Sys().copy_file_range;
        g_first_move = [&] {
            ASSERT_EQ(link(dir.Path("DST.BIN").c_str(), dir.Path("WROTE.BIN").c_str()), 0);
            if (c.source_renamed_over) {
                dir.Write("OTHERSRC.BIN", "other source");
                SetOddTime(dir.Path("OTHERSRC.BIN"), 1'400'000'000);
                ASSERT_EQ(rename(dir.Path("OTHERSRC.BIN").c_str(), dir.Path("SRC.BIN").c_str()), 0);
            }
            if (c.dest_renamed_over) {
                dir.Write("OTHERDST.BIN", "other destination");
                SetOddTime(dir.Path("OTHERDST.BIN"), 1'300'000'000);
                ASSERT_EQ(rename(dir.Path("OTHERDST.BIN").c_str(), dir.Path("DST.BIN").c_str()), 0);
            }
        };
        host::Sys().pread = ReadAfterChange;
        host::Sys().copy_file_range = MoveAfterChange;
        testing::internal::CaptureStdout();
        EXPECT_EQ(tesslan::CopyOneFile(s), tesslan::Flow::NextFile);
        tesslan::CompleteFile(s);
        tesslan::FlushOutput();
        testing::internal::GetCapturedStdout();
        host::ResetSysCalls();

        EXPECT_EQ(s.LastError, 0);
        EXPECT_EQ(dir.Read("WROTE.BIN"), Pattern(10000));
        EXPECT_EQ(ModTime(dir.Path("WROTE.BIN")).tv_sec, 1'500'000'000);
        EXPECT_EQ(ModTime(dir.Path("SRC.BIN")).tv_sec, c.source_renamed_over ? 1'400'000'000 : 1'500'000'000);
        EXPECT_EQ(ModTime(dir.Path("DST.BIN")).tv_sec, c.dest_renamed_over ? 1'300'000'000 : 1'500'000'000);
    }
}

// Faults of a disk at one byte offset, met the same way by the block loop
// and by the moves of whole runs: a bad spot in the source that no read
// gets past, or a destination disk that is full at that offset.
enum class Fault { None, BadSource, FullDisk };
Fault g_fault = Fault::None;
off_t g_fault_at = 0;
enum class KernelCopy { Live, Unsupported };
KernelCopy g_kernel_copy = KernelCopy::Live;
decltype(host::SysCalls::copy_file_range) live_copy = nullptr;

ssize_t ReadBeforeBadSpot(int fd, void* buf, size_t len, off_t pos) {
    if (g_fault == Fault::BadSource && pos + static_cast<off_t>(len) > g_fault_at) {
        errno = EIO;
        return -1;
    }
    return live_read(fd, buf, len, pos);
}

ssize_t WriteBeforeFull(int fd, const void* buf, size_t len, off_t pos) {
    if (g_fault == Fault::FullDisk) {
        const off_t room = g_fault_at - pos;
        if (room <= 0) {
            errno = ENOSPC;
            return -1;
        }
        len = std::min(len, static_cast<size_t>(room));
    }
    return live_write(fd, buf, len, pos);
}

// Moves what the faults let through, then fails as the kernel would.
ssize_t CopyUpToFault(int in, off_t* in_pos, int out, off_t* out_pos, size_t len, unsigned flags) {
    if (g_kernel_copy == KernelCopy::Unsupported) {
        errno = EXDEV;
        return -1;
    }
    const bool source = g_fault == Fault::BadSource;
    const off_t room = g_fault == Fault::None ? static_cast<off_t>(len) : g_fault_at - *(source ? in_pos : out_pos);
    if (room <= 0) {
        errno = source ? EIO : ENOSPC;
        return -1;
    }
    return live_copy(in, in_pos, out, out_pos, std::min(len, static_cast<size_t>(room)), flags);
}

std::string Frames(std::size_t steps) {
    static const char* const frames[] = {" ...", ". ..", ".. .", "... "};
    std::string out = "....";
    for (std::size_t i = 0; i < steps; ++i) out += frames[i % 4];
    return out;
}

// Large sources move in runs of blocks inside the kernel. With the kernel's
// copy working or unsupported, a copy ends alike: the same output, the same
// destination and the same block count, length and end mark as the block
// loop leaves; a fault inside a run is met by the read or write of its block.
TEST_F(MidCopyFailure, RunsOfBlocksEndAsTheBlockLoopDoes) {
    const off_t fault_at = 300 * 8192 + 5000;
    const std::size_t size = 600 * 8192 + 11;
    const struct {
        std::size_t size;
        Fault fault;
        std::size_t kept, steps;
        std::string message;
    } cases[] = {
        {10000, Fault::None, 10000, 2, ""},
        {300 * 8192 + 1000, Fault::None, 300 * 8192 + 1000, 301, ""},
        {512 * 8192, Fault::None, 512 * 8192, 512, ""},
        {1280 * 8192, Fault::None, 1280 * 8192, 1280, ""},
        {size, Fault::BadSource, 300 * 8192, 300, "Error Reading Source ("},
        {size, Fault::FullDisk, static_cast<std::size_t>(fault_at), 300, "Error Writing Destination ("},
    };
    for (const auto& c : cases) {
        for (const KernelCopy kernel : {KernelCopy::Live, KernelCopy::Unsupported}) {
            SCOPED_TRACE(std::to_string(c.size) + " " + c.message +
                         (kernel == KernelCopy::Live ? " live" : " unsupported"));
            dir.Write("SRC.BIN", Pattern(c.size));
            tesslan::State s = FreshCopy();
            live_copy = host::Sys().copy_file_range;
            g_fault = c.fault;
            g_fault_at = fault_at;
            g_kernel_copy = kernel;
            host::Sys().pread = ReadBeforeBadSpot;
            host::Sys().pwrite = WriteBeforeFull;
            host::Sys().copy_file_range = CopyUpToFault;
            const std::string out = CopyWithFakes(s);

            const std::string source = Upper(dir.Path("SRC.BIN"));
            const std::string dest = Upper(dir.Path("DST.BIN"));
            const std::string ending =
                c.message.empty() ? "     \r\n"
                                  : "\r\n" + c.message + (c.fault == Fault::BadSource ? source : dest) + ")\r\n";
            EXPECT_EQ(out, "Copying " + source + " to " + dest + Frames(c.steps) + ending);
            EXPECT_TRUE(dir.Read("DST.BIN") == Pattern(c.size).substr(0, c.kept));
            if (c.fault == Fault::None) {
                EXPECT_EQ(s.BlockNumber, c.size / 8192 + 2);
                EXPECT_EQ(s.BlockLength, c.size % 8192);
                EXPECT_TRUE(s.EndOfSource);
            }
        }
    }
    g_fault = Fault::None;
}

// On one device the data moves inside the kernel from the first block on
// (a clone where the file system shares extents); no block goes through
// read and write, and every block still turns the indicator.
int g_data_reads = 0, g_moves = 0;
ssize_t CountedRead(int fd, void* buf, size_t len, off_t pos) {
    ++g_data_reads;
    return live_read(fd, buf, len, pos);
}
ssize_t CountedMove(int in, off_t* in_pos, int out, off_t* out_pos, size_t len, unsigned flags) {
    ++g_moves;
    return live_copy(in, in_pos, out, out_pos, len, flags);
}

TEST_F(MidCopyFailure, OneDeviceMovesFromTheFirstBlock) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{10000}, std::size_t{3 * 8192}}) {
        SCOPED_TRACE(size);
        dir.Write("SRC.BIN", Pattern(size));
        tesslan::State s = FreshCopy();
        live_copy = host::Sys().copy_file_range;
        g_data_reads = g_moves = 0;
        host::Sys().pread = CountedRead;
        host::Sys().copy_file_range = CountedMove;
        const std::string out = CopyWithFakes(s);

        EXPECT_EQ(g_data_reads, 0);
        // A move that comes short where the source ended at its open is the
        // end: no more move is needed to find it.
        EXPECT_EQ(g_moves, 1);
        EXPECT_TRUE(dir.Read("DST.BIN") == Pattern(size));
        EXPECT_NE(out.find(Frames((size + 8191) / 8192) + "     \r\n"), std::string::npos) << out;
    }
}

// A source that grows after its open is copied to its new end: only a
// short move where it ended at the open stops the copy without a look.
std::string g_grow_path;
ssize_t MoveAfterGrowing(int in, off_t* in_pos, int out, off_t* out_pos, size_t len, unsigned flags) {
    if (!g_grow_path.empty()) {
        std::FILE* f = std::fopen(g_grow_path.c_str(), "r+b");
        if (f != nullptr) {
            const std::string more = Pattern(9000);
            std::fwrite(more.data(), 1, more.size(), f);
            std::fclose(f);
        }
        g_grow_path.clear();
    }
    return live_copy(in, in_pos, out, out_pos, len, flags);
}

TEST_F(MidCopyFailure, ASourceThatGrewIsCopiedWhole) {
    dir.Write("SRC.BIN", Pattern(5000));
    tesslan::State s = FreshCopy();
    live_copy = host::Sys().copy_file_range;
    g_grow_path = dir.Path("SRC.BIN");  // written again in place, longer, after the open
    host::Sys().copy_file_range = MoveAfterGrowing;
    CopyWithFakes(s);
    EXPECT_TRUE(dir.Read("DST.BIN") == Pattern(9000));
}

// On slow media a run of blocks takes long, and its frames would stand
// still meanwhile: runs shrink until one is as quick as a frame may stand,
// and the copy still comes out whole.
std::vector<size_t> g_run_lengths;
ssize_t SlowCopy(int in, off_t* in_pos, int out, off_t* out_pos, size_t len, unsigned flags) {
    g_run_lengths.push_back(len);
    if (len >= 16 * 8192) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return live_copy(in, in_pos, out, out_pos, len, flags);
}

TEST_F(MidCopyFailure, SlowRunsGetShorter) {
    const std::size_t size = 3000 * 8192 + 7;
    dir.Write("SRC.BIN", Pattern(size));
    tesslan::State s = FreshCopy();
    live_copy = host::Sys().copy_file_range;
    g_run_lengths.clear();
    host::Sys().copy_file_range = SlowCopy;
    const std::string out = CopyWithFakes(s);

    ASSERT_GE(g_run_lengths.size(), 8u);
    EXPECT_EQ(g_run_lengths[0], 8u * 8192) << "a file starts with a short run";
    EXPECT_GT(g_run_lengths[1], g_run_lengths[0]) << "a quick run is followed by a longer one";
    EXPECT_LT(*std::min_element(g_run_lengths.begin(), g_run_lengths.end()), 16u * 8192);
    EXPECT_LE(*std::max_element(g_run_lengths.begin() + 7, g_run_lengths.end()), 16u * 8192)
        << "runs that take long must stay short";
    EXPECT_TRUE(dir.Read("DST.BIN") == Pattern(size));
    EXPECT_NE(out.find(Frames(3001) + "     \r\n"), std::string::npos);
}

}  // namespace
}  // namespace copytool_test
