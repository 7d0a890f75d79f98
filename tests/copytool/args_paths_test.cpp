// The command-tail split and the resolution of source and destination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copytool_fixture.h"
#include "steps.h"

namespace copytool_test {
namespace {

struct SplitCase {
    std::vector<std::string> args;
    std::string source;
    std::string dest;
    bool dest_given;
};

TEST(ArgumentSplit, FirstArgumentIsTheSourceTheRestTheDestination) {
    const SplitCase cases[] = {
        {{"*.TXT"}, "*.TXT", "", false},
        {{"*.TXT", ""}, "*.TXT", "", true},          // given but empty
        {{"X", "Y", "Z"}, "X", "Y Z", true},         // the rest, blank included
        {{"X", " Y"}, "X", " Y", true},              // a second blank starts the destination
        {{"X\tY"}, "X\tY", "", false},               // a tab does not separate
        {{" \t a:*.*", "b "}, "a:*.*", "b ", true},  // leading blanks go, case and trailing blanks stay
        // A first argument that holds a blank is the source whole.
        {{"a b.txt"}, "a b.txt", "", false},
        {{"my data/a b.txt", "out dir/"}, "my data/a b.txt", "out dir/", true},
        {{"a b", "c d", "e"}, "a b", "c d e", true},
        {{"a b", ""}, "a b", "", true},
        {{"", " ", "X", "Y"}, "X", "Y", true},  // no source before X: blanks alone are none
    };
    for (const SplitCase& c : cases) {
        tesslan::State s;
        s.ArgumentTail = tesslan::MakeArgumentTail(c.args);
        tesslan::SplitArguments(s, c.args);
        EXPECT_EQ(s.SourceSpec, c.source) << s.ArgumentTail;
        EXPECT_EQ(s.DestSpec, c.dest) << s.ArgumentTail;
        EXPECT_EQ(s.DestGiven, c.dest_given) << s.ArgumentTail;
    }
}

TEST(ArgumentSplit, BlanksAndTabsAloneAreNoTail) {
    EXPECT_EQ(tesslan::MakeArgumentTail({}), "");
    EXPECT_EQ(tesslan::MakeArgumentTail({" ", "\t"}), "");
}

// A DOS path to a host directory on drive C, which is the root.
std::string DosPath(const std::string& host_path) {
    std::string dos = "C:" + host_path;
    for (char& c : dos)
        if (c == '/') c = '\\';
    return dos;
}

class PathResolution : public ::testing::Test {
protected:
    harness::ScratchDir dir;
    void SetUp() override {
        dir.Write("DATA/NAME.EXT", "x");
        dir.Write("REPORT.TXT", "x");
    }
};

TEST_F(PathResolution, SourceGivesSearchSpecificationAndSourceDir) {
    const std::string data = dir.Path("DATA");
    const std::string dos_data = DosPath(data);
    struct Case {
        std::string typed, search, source_dir;
    } cases[] = {
        {dos_data, dos_data + "\\*.*", dos_data + "\\"},
        {dos_data + "\\*.TXT", dos_data + "\\*.TXT", dos_data + "\\"},
        {"C:*.TXT", "C:*.TXT", "C:"},
        {"*.TXT", "*.TXT", ""},
        {"\\", "\\*.*", "\\"},
        {dir.Path("REPORT.TXT"), dir.Path("REPORT.TXT"), dir.path() + "/"},
        {"C:", "C:*.*", "C:"},  // a drive alone is no directory: its current directory
        // "/" separates directories like "\".
        {"C:/DATA/*.TXT", "C:/DATA/*.TXT", "C:/DATA/"},
        {"/srv/data/*.txt", "/srv/data/*.txt", "/srv/data/"},
        {data, data + "/*.*", data + "/"},
        {data + "/", data + "/*.*", data + "/"},
    };
    for (const Case& c : cases) {
        tesslan::State s;
        s.SourceSpec = c.typed;
        ASSERT_EQ(tesslan::ResolveSource(s), tesslan::Flow::NextFile);
        EXPECT_EQ(s.SourceSpec, c.search) << c.typed;
        EXPECT_EQ(s.SourceDir, c.source_dir) << c.typed;
    }
}

TEST_F(PathResolution, DestinationIsPrefixOrFile) {
    const std::string data = dir.Path("DATA");
    const std::string dos_data = DosPath(data);
    struct Case {
        bool given;
        std::string typed, dest_after;
        bool is_file;
    } cases[] = {
        {false, "", "", false},
        {true, "D:", "D:", false},  // a drive alone, used as it is
        {true, dos_data, dos_data + "\\", false},
        {true, data, data + "/", false},
        {true, data + "/", data + "/", false},
        {true, dos_data + "\\X.INF", dos_data + "\\X.INF", true},
        {true, data + "/missing/", data + "/missing/", true},  // no directory: a file name
        {true, "", "", true},                                  // given but empty
    };
    for (const Case& c : cases) {
        tesslan::State s;
        s.DestGiven = c.given;
        s.DestSpec = c.typed;
        ASSERT_EQ(tesslan::ResolveDest(s), tesslan::Flow::NextFile);
        EXPECT_EQ(s.DestSpec, c.dest_after) << c.typed;
        EXPECT_EQ(s.DestIsFile, c.is_file) << c.typed;
    }
}

TEST(FindErrorText, NamedCodesAndNumbers) {
    const std::pair<std::int16_t, std::string> cases[] = {
        {-1, "Disk Full"},
        {2, "File Not Found"},
        {18, "File Not Found"},
        {3, "Path Not Found"},
        {5, "Share Failure"},
        {15, "Invalid Drive"},
        {4, "4"},
        {-7, "-7"},
        {0, "0"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(tesslan::FindErrorText(code), text) << code;
}

// Through the real program: Linux paths with "/" copy into a directory.
TEST_F(CopyToolTest, SlashPathsCopyIntoDirectory) {
    dir.Write("data/a.txt", "alpha");
    dir.Write("data/b.doc", "beta");
    dir.Write("backup/keep", "");
    const std::string src = dir.Path("data");
    const std::string dst = dir.Path("backup");
    const harness::ToolResult run = RunToolIn({src + "/*.txt", dst});
    EXPECT_EQ(run.out, kBanner + CopyLine(Upper(src + "/a.txt"), Upper(dst + "/a.txt"), 1));
    EXPECT_EQ(dir.Read("backup/a.txt"), "alpha");
    EXPECT_FALSE(dir.Exists("backup/b.doc"));
}

// A directory alone as the source copies all its ordinary files; with no
// destination they land in the current directory under their own names.
TEST_F(CopyToolTest, DirectorySourceWithoutDestination) {
    dir.Write("in/ONE", "1");
    dir.Write("in/.hidden", "h");
    const harness::ToolResult run = RunToolIn({"in"});
    EXPECT_EQ(run.out, kBanner + CopyLine("IN\\ONE", "ONE", 1));
    EXPECT_EQ(dir.Read("ONE"), "1");
    EXPECT_FALSE(dir.Exists(".hidden"));
}

}  // namespace
}  // namespace copytool_test
