// Read and write failures in the middle of a copy, made by the host's
// system-call table: the partial destination stays, unstamped.
#include <cerrno>

#include <gtest/gtest.h>

#include <string>

#include "copytool_fixture.h"
#include "host/sys.h"
#include "steps.h"

namespace copytool_test {
namespace {

// The second read or write on a file descriptor above 2 (a file, not the
// standard streams) fails.
int data_calls = 0;
int fail_errno = 0;
decltype(host::SysCalls::read) live_read = nullptr;
decltype(host::SysCalls::write) live_write = nullptr;

ssize_t FailingRead(int fd, void* buf, size_t len) {
    if (fd > 2 && ++data_calls == 2) {
        errno = fail_errno;
        return -1;
    }
    return live_read(fd, buf, len);
}

ssize_t FailingWrite(int fd, const void* buf, size_t len) {
    if (fd > 2 && ++data_calls == 2) {
        errno = fail_errno;
        return -1;
    }
    return live_write(fd, buf, len);
}

class MidCopyFailure : public ::testing::Test {
protected:
    harness::ScratchDir dir;
    void TearDown() override { host::ResetSysCalls(); }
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
        std::remove(dir.Path("DST.BIN").c_str());
        tesslan::State s;
        tesslan::FillProgressFrames(s);
        s.SourceDir = dir.path() + "/";
        s.FoundFileName = "SRC.BIN";
        s.DestSpec = dir.Path("DST.BIN");
        s.DestIsFile = true;

        host::ResetSysCalls();
        live_read = host::Sys().read;
        live_write = host::Sys().write;
        data_calls = 0;
        fail_errno = c.err;
        if (c.fail_read)
            host::Sys().read = FailingRead;
        else
            host::Sys().write = FailingWrite;
        testing::internal::CaptureStdout();
        EXPECT_EQ(tesslan::CopyOneFile(s), tesslan::Flow::NextFile);
        // FinishRun completes the last file once more.
        tesslan::CompleteFile(s);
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

}  // namespace
}  // namespace copytool_test
