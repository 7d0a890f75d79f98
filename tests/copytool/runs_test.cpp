// Whole runs of tesslan with standard output redirected, compared byte for
// byte.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "copytool_fixture.h"
#include "host/dosfs.h"
#include "lock_helpers.h"

namespace copytool_test {
namespace {

TEST_F(CopyToolTest, MissingParametersEndTheRun) {
    ExpectRun({}, "Copy Parameters Missing\r\n");
    ExpectRun({" ", "\t"}, "Copy Parameters Missing\r\n");
    ExpectRun({"", ""}, "Copy Parameters Missing\r\n");  // never a search of ""
}

// Each size turns the indicator once per block written; a read of 0 bytes
// at the end turns nothing. The larger sources go on after their first 256
// blocks in runs of up to 1024 blocks that move at once: the last run
// short, or ending exactly at a run's end so that the next run finds
// nothing.
TEST_F(CopyToolTest, CopiesExactlyWithFramesAndStamp) {
    const struct {
        std::size_t size;
        int blocks;
    } cases[] = {{0, 0},
                 {1, 1},
                 {10000, 2},
                 {16384, 2},
                 {5 * 8192, 5},
                 {300 * 8192 + 1000, 301},
                 {512 * 8192, 512},
                 {700 * 8192, 700},
                 {1280 * 8192, 1280},
                 {2400 * 8192 + 99, 2401}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        dir.Write("SRC.BIN", Pattern(c.size));
        SetOddTime(dir.Path("SRC.BIN"));
        ExpectRun({"SRC.BIN", "DST.BIN"}, CopyLine("SRC.BIN", "DST.BIN", c.blocks));
        EXPECT_EQ(dir.Read("DST.BIN"), Pattern(c.size));
        EXPECT_TRUE(SameTime(ModTime(dir.Path("DST.BIN")), ModTime(dir.Path("SRC.BIN"))));
    }
}

// The files below a folder, each as "name=content", in byte order.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back(entry.path().filename().string() + "=" + std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Names are shown in upper case, but the file system gets them as typed
// and as the search found them. An existing destination is found
// ignoring case, its exact spelling first; two sources that differ only in
// case both arrive, each whole. "\\" joins a folder given without a
// separator.
TEST(CopyToolNames, CaseAsTypedAndFound) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before;  // files below the scratch folder
        std::vector<std::string> args;
        std::vector<std::string> out;  // the listing of out/ afterwards
    } cases[] = {
        {"typed case kept", {{"in/a.txt", "new"}, {"out/x", ""}}, {"in/a.txt", "out/New.Txt"}, {"New.Txt=new", "x="}},
        {"found case kept", {{"in/Mixed.Txt", "new"}, {"out/x", ""}}, {"in/mixed.txt", "out"}, {"Mixed.Txt=new", "x="}},
        {"folder typed in another case",
         {{"in/a.txt", "new"}, {"out/x", ""}},
         {"IN/A.TXT", "OUT/"},
         {"a.txt=new", "x="}},
        {"exact spelling first",
         {{"in/a.txt", "new"}, {"out/a.txt", "old"}, {"out/A.TXT", "OLD"}},
         {"in/a.txt", "out"},
         {"A.TXT=OLD", "a.txt=new"}},
        {"exact spelling first, typed",
         {{"in/a.txt", "new"}, {"out/a.txt", "old"}, {"out/A.TXT", "OLD"}},
         {"in/a.txt", "out/A.TXT"},
         {"A.TXT=new", "a.txt=old"}},
        {"found in another case: replaced in place",
         {{"in/a.txt", "new"}, {"out/A.TXT", "OLD"}},
         {"in/a.txt", "out/"},
         {"A.TXT=new"}},
        {"typed in another case: replaced in place",
         {{"in/a.txt", "new"}, {"out/notes.txt", "old"}},
         {"in/a.txt", "out/NOTES.TXT"},
         {"notes.txt=new"}},
        {"two names differing in case",
         {{"in/a.txt", "lower"}, {"in/A.TXT", "UPPER"}, {"out/x", ""}},
         {"in/*.*", "out"},
         {"A.TXT=UPPER", "a.txt=lower", "x="}},
        {"a name without wildcards copies its one spelling",
         {{"in/a.txt", "lower"}, {"in/A.TXT", Pattern(8193)}, {"out/A.TXT", "OLD"}},
         {"in/A.TXT", "out"},
         {"A.TXT=" + Pattern(8193)}},
        {"two names differing in case, one spelling there",
         {{"in/a.txt", "lower"}, {"in/A.TXT", Pattern(8193)}, {"out/A.TXT", "OLD"}},
         {"in/*.TXT", "out"},
         {"A.TXT=" + Pattern(8193), "a.txt=lower"}},
        {"a folder in another case is no twin: replaced in place",
         {{"in/data", "new"}, {"in/DATA/x", ""}, {"out/DATA", "old"}},
         {"in/*.*", "out"},
         {"DATA=new"}},
        {"blanks in a name", {{"in/a b.txt", "new"}, {"out/x", ""}}, {"in/a b.txt", "out"}, {"a b.txt=new", "x="}},
        {"blanks in a typed destination",
         {{"in/a b.txt", "new"}, {"out/x", ""}},
         {"in/a b.txt", "out/c", "D.txt"},
         {"c D.txt=new", "x="}},
        {"three spellings, one other there",
         {{"in/ab", "1"}, {"in/aB", "2"}, {"in/Ab", "3"}, {"out/AB", "old"}},
         {"in", "out"},
         {"AB=old", "Ab=3", "aB=2", "ab=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ScratchDir dir;
        for (const auto& [name, content] : c.before) dir.Write(name, content);
        std::vector<std::string> argv = {kTool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const harness::ToolResult run = harness::RunTool(argv, "", {"DOS_DRIVES="}, dir.path());
        EXPECT_EQ(Listing(dir.Path("out")), c.out) << run.out;
        // What the screen shows stays upper case.
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t to = line.find(" to ");
            if (line.starts_with("Copying ") && to != std::string::npos) {
                const std::string names = line.substr(8, to - 8) + line.substr(to + 4);
                EXPECT_EQ(names, Upper(names));
            }
        }
    }
}

TEST_F(CopyToolTest, WildcardSourceOntoOneFileKeepsTheLastCopied) {
    dir.Write("in/A.TXT", "aaa");
    dir.Write("in/B.TXT", "bb");
    const harness::ToolResult run = RunToolIn({"in/*.TXT", "ONE.TXT"});
    // Search order is the directory's; whichever came last is what remains.
    const std::string a = CopyLine("IN/A.TXT", "ONE.TXT", 1);
    const std::string b = CopyLine("IN/B.TXT", "ONE.TXT", 1);
    ASSERT_TRUE(run.out == kBanner + a + b || run.out == kBanner + b + a) << run.out;
    EXPECT_EQ(dir.Read("ONE.TXT"), run.out.find(b) > run.out.find(a) ? "bb" : "aaa");
}

TEST_F(CopyToolTest, NothingFoundNamesTheReason) {
    dir.Write("A.TXT", "a");
    dir.Write(".HIDDEN.XYZ", "hidden files are never found");
    const struct {
        std::string search, reason;
    } cases[] = {
        {"MISSING.TXT", "File Not Found"}, {"*.XYZ", "File Not Found"}, {"NODIR/*.*", "Path Not Found"},
        {"Q:*.*", "Invalid Drive"},        {"a:*.*", "Invalid Drive"},  // a small letter is no floppy to test
    };
    for (const auto& c : cases) ExpectRun({c.search, "OUT"}, "No Source File(s) Found (" + c.reason + ")\r\n");
    EXPECT_FALSE(dir.Exists("OUT"));
}

// The search finds the name with its trailing blank, but a DOS name ends
// before its blanks: the open finds no such file.
// A found file is that one entry of its folder, and so is its copy in the
// destination's folder: a Linux name may end in a blank or hold "\" and
// "..", and neither makes it another file or a path elsewhere.
TEST_F(CopyToolTest, AFoundNameIsThatVeryEntry) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"BLANK.TXT ", "BLANK.TXT "},
        {"x\\..\\..\\victim.txt", "X\\..\\..\\VICTIM.TXT"},
        {"a\\b.txt", "A\\B.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::ScratchDir run;
        run.Write(std::string("in/") + c.name, "found");
        run.Write("out/.keep", "");
        run.Write("victim.txt", "mine");
        run.Write("in/a/b.txt", "not found");
        const auto r = harness::RunTool({kTool, "in/*.*", "out/"}, "", {"DOS_DRIVES="}, run.path());
        EXPECT_EQ(r.out, kBanner + "Copying IN/" + c.shown + " to OUT/" + c.shown + ".... ...     \r\n");
        EXPECT_EQ(run.Read(std::string("out/") + c.name), "found");
        EXPECT_EQ(run.Read("victim.txt"), "mine");
        EXPECT_FALSE(run.Exists("out/a"));
    }
}

TEST_F(CopyToolTest, DestinationInUseOrReadOnlyIsLeftAlone) {
    dir.Write("SRC.TXT", "new contents");
    dir.Write("RO.TXT", "old");
    ASSERT_EQ(chmod(dir.Path("RO.TXT").c_str(), 0444), 0);
    const struct timespec ro_time = ModTime(dir.Path("RO.TXT"));
    ExpectRun({"SRC.TXT", "RO.TXT"}, "Cannot Create (RO.TXT) - Currently in Use!\r\n");
    EXPECT_EQ(dir.Read("RO.TXT"), "old");
    EXPECT_TRUE(SameTime(ModTime(dir.Path("RO.TXT")), ro_time));

    // Another station reading it without denying anything.
    dir.Write("OPEN.TXT", "old");
    const auto held = host::dosfs::Open(dir.Path("OPEN.TXT"), host::dosfs::Access::Read, host::dosfs::Share::DenyNone);
    ASSERT_TRUE(held.ok());
    ExpectRun({"SRC.TXT", "OPEN.TXT"}, "Cannot Create (OPEN.TXT) - Currently in Use!\r\n");
    (void)host::dosfs::Close(held.value);
    EXPECT_EQ(dir.Read("OPEN.TXT"), "old");

    // Another opener's lease that is never given up: the file is there and
    // in use, not missing.
    dir.Write("LEASED.TXT", "old");
    HeldLease lease(dir.Path("LEASED.TXT"));
    ASSERT_TRUE(lease.leased());
    ExpectRun({"SRC.TXT", "LEASED.TXT"}, "Cannot Create (LEASED.TXT) - Currently in Use!\r\n");
    lease.Release();
    EXPECT_EQ(dir.Read("LEASED.TXT"), "old");
}

// A station holding the destination exclusively, or denying others to read
// it, hides it from FileExists, so the create is what fails.
TEST_F(CopyToolTest, DestinationHeldExclusivelyCannotBeCreated) {
    dir.Write("SRC.TXT", "new contents");
    const struct {
        host::dosfs::Access access;
        host::dosfs::Share share;
    } holds[] = {{host::dosfs::Access::ReadWrite, host::dosfs::Share::DenyAll},
                 {host::dosfs::Access::Write, host::dosfs::Share::DenyRead}};
    for (const auto& h : holds) {
        SCOPED_TRACE(static_cast<int>(h.share));
        dir.Write("HELD.TXT", "old");
        const auto held = host::dosfs::Open(dir.Path("HELD.TXT"), h.access, h.share);
        ASSERT_TRUE(held.ok());
        ExpectRun({"SRC.TXT", "HELD.TXT"}, "Destination File Error (HELD.TXT)\r\n");
        (void)host::dosfs::Close(held.value);
        EXPECT_EQ(dir.Read("HELD.TXT"), "old");
    }
}

TEST_F(CopyToolTest, EmptyDestinationIsAFileThatCannotBeCreated) {
    dir.Write("SRC.TXT", "x");
    ExpectRun({"SRC.TXT", ""}, "Destination File Error ()\r\n");
}

// A name that ends in a separator names a folder: one that is not there
// is no file to create under the name without the separator.
TEST_F(CopyToolTest, ADestinationEndingInASeparatorIsAFolder) {
    dir.Write("SRC.TXT", "x");
    dir.Write("FILE", "a file");
    for (const char* dest : {"nodir/", "nodir\\", "FILE/", "sub\\nodir\\"}) {
        SCOPED_TRACE(dest);
        ExpectRun({"SRC.TXT", dest}, "Destination File Error (" + Upper(dest) + ")\r\n");
    }
    EXPECT_FALSE(dir.Exists("nodir"));
    EXPECT_EQ(dir.Read("FILE"), "a file");
}

// With one argument naming files of the current directory, each file is its
// own destination: it is reported as in use and stays as it was.
TEST_F(CopyToolTest, FileCopiedOntoItselfIsUnchanged) {
    dir.Write("SELF.TXT", Pattern(10000));
    SetOddTime(dir.Path("SELF.TXT"));
    const struct timespec before = ModTime(dir.Path("SELF.TXT"));
    ExpectRun({"SELF.TXT"}, "Cannot Create (SELF.TXT) - Currently in Use!\r\n");
    EXPECT_EQ(dir.Read("SELF.TXT"), Pattern(10000));
    EXPECT_TRUE(SameTime(ModTime(dir.Path("SELF.TXT")), before));
}

TEST_F(CopyToolTest, EscBetweenFilesAbortsAfterTheFirst) {
    dir.Write("in/A.TXT", "a");
    dir.Write("in/B.TXT", "b");
    const harness::ToolResult run = RunToolIn({"in/*.TXT", "out.txt"}, "\x1b");
    const std::string first = run.out.substr(0, run.out.find("Copy Aborted"));
    EXPECT_TRUE(first == kBanner + CopyLine("IN/A.TXT", "OUT.TXT", 1) + "\r\n" ||
                first == kBanner + CopyLine("IN/B.TXT", "OUT.TXT", 1) + "\r\n")
        << run.out;
    EXPECT_EQ(run.out.substr(first.size()), "Copy Aborted\r\n");
}

// Keys other than Esc are dropped one per file and the run goes on.
TEST_F(CopyToolTest, OtherKeysBetweenFilesAreDropped) {
    dir.Write("in/A.TXT", "a");
    dir.Write("in/B.TXT", "b");
    dir.Write("out/x", "");
    const harness::ToolResult run = RunToolIn({"in/*.TXT", "out"}, "x");
    EXPECT_EQ(run.out.find("Copy Aborted"), std::string::npos);
    EXPECT_EQ(dir.Read("out/A.TXT"), "a");
    EXPECT_EQ(dir.Read("out/B.TXT"), "b");
}

TEST_F(CopyToolTest, FloppyNotReadyPromptsUntilEsc) {
    dir.Write("SRC.TXT", "x");
    const std::string prompt_a = "Drive A not ready.  (Esc) aborts, any other key to (R)etry?";
    ExpectRun({"A:*.*", "OUT"}, prompt_a + prompt_a + prompt_a, std::string("r\0\x3b\x1b", 4));
    // The destination drive is checked too; the copy never starts.
    const std::string prompt_b = "Drive B not ready.  (Esc) aborts, any other key to (R)etry?";
    ExpectRun({"SRC.TXT", "B:"}, prompt_b, "\x1b");
    EXPECT_FALSE(dir.Exists("OUT"));
}

TEST_F(CopyToolTest, FloppyReadyGoesOnWithoutOutput) {
    dir.Write("floppy/NAME.EXT", "on the disk");
    dir.Write("hd/x", "");
    ExpectRun({"A:*.*", "B:"}, CopyLine("A:NAME.EXT", "B:NAME.EXT", 1), "",
              {"DOS_DRIVES=A=" + dir.Path("floppy") + ";b=" + dir.Path("hd")});
    EXPECT_EQ(dir.Read("hd/NAME.EXT"), "on the disk");
}

// Output nobody reads any more is dropped; the copy still happens and the
// exit status stays 0.
TEST_F(CopyToolTest, ClosedOutputPipeDoesNotStopTheCopy) {
    dir.Write("SRC.BIN", Pattern(20000));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(out[1], 1);
        if (chdir(dir.path().c_str()) == 0)
            execl(kTool.c_str(), kTool.c_str(), "SRC.BIN", "DST.BIN", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(dir.Read("DST.BIN"), Pattern(20000));
}

}  // namespace
}  // namespace copytool_test
