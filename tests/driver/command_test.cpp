// The failure report, the interpreter lookup and start failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "command.h"

namespace tarnweld {
namespace {

// Checks the driver's failure handling on values built by hand, with no process started. A failure
// number becomes a text and a Place becomes a segment:offset address in hexadecimal, and
// FailureReport joins the two; a number without a text of its own falls back on a fixed one. The
// interpreter lookup gets a made-up environment, and a host::Error from a failed start is reduced
// to failure 7 or 5.
TEST(FailureReport, NamesTextModuleAndPlace) {
    EXPECT_EQ(FailureReport(53, Place{0x0A1B, 0x00FF}), "File not found in module TARNWELD at address 0A1B:00FF");
    EXPECT_EQ(FailureReport(62, Place{0xBEEF, 0xC0DE}),
              "Input past end of file in module TARNWELD at address BEEF:C0DE");
    for (int number : {0, 1, 6, 54, 255}) {
        EXPECT_EQ(FailureText(number), "Unprintable error") << number;
    }
    EXPECT_EQ(FailureText(75), "Path/File access error");
    EXPECT_EQ(FailureText(7), "Out of memory");
}

TEST(FailureReport, CallSitesHaveTheirOwnPlace) {
    Place first = Place::Here();
    Place second = Place::Here();
    EXPECT_NE(first.offset, second.offset);
}

// A place hashes the file's name under the source tree, so every build
// folder and machine shows the same one (the caller's name is checked in
// console_test.cpp).
TEST(FailureReport, PlaceIsTheSameWhereverItWasBuilt) {
    // The second argument becomes the offset, 33 being 0021 in hexadecimal; the segment 0D81 comes
    // from the path.
    EXPECT_EQ(FailureReport(53, Place::Of("driver/startup.cpp", 33)),
              "File not found in module TARNWELD at address 0D81:0021");
}

TEST(Comspec, OnlyTheFirstExactUpperCaseEntryCounts) {
    auto comspec = [](std::vector<std::string> entries) {
        std::vector<char*> env;
        for (std::string& entry : entries) {
            env.push_back(entry.data());
        }
        // The null pointer ends the array as in a real environment; without it the lookup would
        // run past the last entry.
        env.push_back(nullptr);
        return ComspecOf(env.data());
    };
    EXPECT_EQ(comspec({"PATH=/bin", "COMSPEC=/x/shell", "COMSPEC=/y"}), "/x/shell");
    EXPECT_EQ(comspec({"comspec=/x/shell"}), std::nullopt);
    EXPECT_EQ(comspec({"Comspec=/x", "COMSPEC=C:\\SHELL.EXE"}), "C:\\SHELL.EXE");
    // An entry without an equal sign does not count, while "COMSPEC=" counts as a value that is
    // empty.
    EXPECT_EQ(comspec({"COMSPEC"}), std::nullopt);
    EXPECT_EQ(comspec({"COMSPEC="}), "");
    EXPECT_EQ(comspec({}), std::nullopt);
}

TEST(StartFailure, MemoryShortageIs7AnythingElse5) {
    // The errno decides, not the DOS number beside it: 5 comes with both EAGAIN (7) and EACCES
    // (5), and 31 with both E2BIG (7) and ENOEXEC (5).
    EXPECT_EQ(StartFailure(host::Error{"fork", EAGAIN, 5}), 7);
    EXPECT_EQ(StartFailure(host::Error{"fork", ENOMEM, 8}), 7);
    EXPECT_EQ(StartFailure(host::Error{"execve", ENOMEM, 8}), 7);
    EXPECT_EQ(StartFailure(host::Error{"execve", E2BIG, 31}), 7);
    EXPECT_EQ(StartFailure(host::Error{"execve", ENOENT, 2}), 5);
    EXPECT_EQ(StartFailure(host::Error{"execve", EACCES, 5}), 5);
    EXPECT_EQ(StartFailure(host::Error{"execve", ENOEXEC, 31}), 5);
}

}  // namespace
}  // namespace tarnweld
