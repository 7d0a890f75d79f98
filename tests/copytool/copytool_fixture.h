// Shared pieces of the copy tool's tests: a scratch directory, a run of
// tesslan without a terminal, and the texts every run prints.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_harness.h"
#include "test_helpers.h"
#include "tool_run.h"

namespace copytool_test {

using test_helpers::ModTime;
using test_helpers::SameTime;
using test_helpers::Upper;

inline const std::string kTool = test_helpers::Bin("tesslan");

inline const std::string kBanner =
    "\r\nTESSLAN.EXE [source] [destination]    *Network Compatible*\r\n"
    "Version 1.0 by Velmor\r\n\r\n";

inline const std::string kLockPrompt = "File Locked - Retry in 5 secs: (S)kip, (A)bort? ";

// Bytes that differ from block to block, so a block copied twice or out of
// place shows.
inline std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 8192 * 13) % 251);
    return data;
}

// Gives a file a modification time with a nanosecond part, so a copy that
// carries only whole seconds shows.
inline void SetOddTime(const std::string& path, time_t seconds = 1'600'000'123) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class CopyToolTest : public ::testing::Test {
protected:
    harness::ScratchDir dir;

    // Runs tesslan in the scratch directory without a terminal, with no
    // drive mapped but C (the root).
    harness::ToolResult RunToolIn(const std::vector<std::string>& args, const std::string& stdin_data = "",
                                  std::vector<std::string> env = {}) {
        std::vector<std::string> argv = {kTool};
        argv.insert(argv.end(), args.begin(), args.end());
        env.insert(env.begin(), "DOS_DRIVES=");
        harness::ToolResult result = harness::RunTool(argv, stdin_data, env, dir.path());
        EXPECT_EQ(result.exit_code, 0);
        return result;
    }

    // Runs tesslan and compares its whole output after the banner.
    void ExpectRun(const std::vector<std::string>& args, const std::string& after_banner,
                   const std::string& stdin_data = "", const std::vector<std::string>& env = {}) {
        EXPECT_EQ(RunToolIn(args, stdin_data, env).out, kBanner + after_banner);
    }
};

// The output of one complete copy with standard output redirected: the
// copy line, the frames in turn and the blanks that erase them.
inline std::string CopyLine(const std::string& source, const std::string& dest, int blocks) {
    static const char* const frames[] = {" ...", ". ..", ".. .", "... "};
    std::string out = "Copying " + source + " to " + dest + "....";
    for (int i = 0; i < blocks; ++i) out += frames[i % 4];
    return out + "     \r\n";
}

}  // namespace copytool_test
