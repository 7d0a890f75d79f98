// --help and --version: alone, each program answers them on standard output
// and ends; beside other arguments, or spelled otherwise, they are words
// like any other.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_helpers.h"
#include "tool_run.h"

namespace {

using test_helpers::Bin;
using test_helpers::Entries;

// A folder where a backup would have all it needs (key NONE, the recording
// interpreter as COMSPEC) and where a file is named --help.
class Usage : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("data/USERS", "alice\r\n");
        dir.Write("data/USERS.inf", "[users]\r\n");
        dir.Write("data/USERS.ibk", "ibk");
        dir.Write("bak/.keep", "");
        std::remove(dir.Path("bak/.keep").c_str());
        dir.Write("out/.keep", "");
        std::remove(dir.Path("out/.keep").c_str());
        dir.Write("tarnweld.cfg", dir.Path("bak") + "/\r\n" + dir.Path("data/USERS") + "\r\nUSERS\r\nNONE\r\n");
        dir.Write("--help", "a file of that name\n");
    }

    harness::ToolResult Run(const std::string& program, std::vector<std::string> args) {
        std::remove(dir.Path("record.log").c_str());
        args.insert(args.begin(), Bin(program));
        return harness::RunTool(
            args, "", {"COMSPEC=" + Bin("driver_recorder"), "DRIVER_RECORD_LOG=" + dir.Path("record.log")}, dir.path());
    }

    harness::ScratchDir dir;
};

TEST_F(Usage, AloneTheyAnswerAndDoNothingElse) {
    const struct {
        const char* program;
        const char* arg;
        std::string first, last;  // lines of the answer
    } cases[] = {
        {"tarnweld", "--help", "usage: tarnweld [NODISPLAY]\n", "See tarnweld(1).\n"},
        {"tarnweld", "--version", "tarnweld " TARNWELD_VERSION "\n", "tarnweld " TARNWELD_VERSION "\n"},
        {"tesslan", "--help", "usage: tesslan SOURCE [DESTINATION]\n", "See tesslan(1).\n"},
        {"tesslan", "--version", "tesslan " TARNWELD_VERSION "\n", "tesslan " TARNWELD_VERSION "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arg);
        const harness::ToolResult r = Run(c.program, {c.arg});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(r.out.starts_with(c.first) && r.out.ends_with(c.last)) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(dir.Exists("record.log")) << "the driver ran a command";
        EXPECT_TRUE(Entries(dir.Path("bak")).empty());
    }
}

TEST_F(Usage, OtherwiseTheyAreWordsLikeAnyOther) {
    // Not the only argument, or not spelled exactly: a backup in normal mode.
    const std::vector<std::string> driver_cases[] = {{"--help", "x"}, {"--version", "nodisplay"}, {"--HELP"}};
    for (const auto& args : driver_cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const harness::ToolResult r = Run("tarnweld", args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("Tarnweld Utility"), std::string::npos) << r.out;
        const std::string commands = dir.Read("record.log");
        EXPECT_NE(commands.find("USERS"), std::string::npos) << "no backup ran";
        EXPECT_EQ(commands.find("> nul"), std::string::npos) << "quiet mode";
    }

    // A source named --help is copied when a destination comes with it.
    harness::ToolResult r = Run("tesslan", {"--help", "out"});
    EXPECT_NE(r.out.find("TESSLAN.EXE"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("out/--help"), "a file of that name\n");
    r = Run("tesslan", {"--Version"});
    EXPECT_NE(r.out.find("No Source File(s) Found"), std::string::npos) << r.out;
}

}  // namespace
