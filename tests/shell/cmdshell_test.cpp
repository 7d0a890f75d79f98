/*
 * Runs cmdshell with command lines and checks what it prints, its exit status and the files it
 * leaves behind. A typical test fills a scratch folder, installs the argument recorder under a
 * chosen name, then passes table rows to RunShell and compares the recorder's bracketed lines with
 * the expected text. PATH or a path in the command leads to the recorder, and DOS_DRIVES maps C:
 * onto the scratch folder where rows use DOS paths. Runs within one folder share its files, so
 * tests that need a clean start reset a log or make a new folder per row.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "shell_fixture.h"

namespace {

using shelltest::RunShell;

// PATH with dir first: cmdshell never looks into its working directory.
std::string PathWith(const harness::ScratchDir& dir) { return "PATH=" + dir.path() + ":/usr/bin:/bin"; }

// Splits at runs of blanks, so "" gives an empty vector and the loop over it checks nothing. A
// file name with a blank in it cannot be listed this way.
std::vector<std::string> Split(const std::string& names) {
    std::istringstream in(names);
    std::vector<std::string> out;
    for (std::string name; in >> name;) out.push_back(name);
    return out;
}

TEST(CmdShell, ArgumentsReachTheProgramAsPlainWords) {
    harness::ScratchDir dir;
    shelltest::InstallRecorder(dir, "rec");
    struct Case {
        const char* text;
        const char* out;
    };
    // Blanks, double quotes and the redirection signs shape the words; other signs stay plain
    // text, so "rec a;rec b" starts one program with the words a;rec and b. The .EXE and .com rows
    // must find the file installed as plain rec. A word after a redirection target still belongs
    // to the command.
    const Case cases[] = {
        {"rec a b", "[a]\n[b]\n"},
        {"   rec   a    b   ", "[a]\n[b]\n"},
        {"rec", ""},
        {"rec a|b &c && %PATH% $HOME", "[a|b]\n[&c]\n[&&]\n[%PATH%]\n[$HOME]\n"},
        {"rec \"a b\" * `x`", "[a b]\n[*]\n[`x`]\n"},
        {"rec \"\" \" x \"", "[]\n[ x ]\n"},
        {"rec a;rec b", "[a;rec]\n[b]\n"},
        {"rec.EXE x", "[x]\n"},
        {"rec.com x", "[x]\n"},
        {"rec>nul a", ""},
        {"rec a > NUL: b", ""},
        {"rec a >Nul", ""},
    };
    for (const Case& c : cases) {
        auto r = RunShell(c.text, {PathWith(dir)}, dir.path());
        EXPECT_EQ(r.out, c.out) << c.text;
        EXPECT_EQ(r.exit_code, 0) << c.text;
    }
    // The null device is never a file of that name.
    for (const char* name : {"nul", "NUL:", "NUL", "Nul"}) EXPECT_FALSE(dir.Exists(name)) << name;
}

TEST(CmdShell, FindsTheProgramByPathOrInAFolder) {
    harness::ScratchDir dir;
    harness::ScratchDir elsewhere;
    // Mixed case on purpose: the DOS path rows must match it in other spellings, while the PATH
    // rows spell Rec exactly. The runs start in the empty folder elsewhere, so the working
    // directory cannot supply a match.
    shelltest::InstallRecorder(dir, "tools/Rec");
    const std::string mapped = "DOS_DRIVES=C=" + dir.path();
    const std::string path = "PATH=" + dir.Path("tools") + ":/usr/bin:/bin";
    struct Case {
        std::string text;
        std::string env;
    };
    const Case cases[] = {
        {"C:\\TOOLS\\REC a", mapped},
        {"\\tools\\rec a", mapped},
        {"c:/Tools/Rec.exe a", mapped},
        {dir.Path("tools/Rec") + " a", ""},
        {"Rec a", path},
        {"Rec.exe a", path},
    };
    for (const Case& c : cases) {
        auto r = RunShell(c.text, {c.env}, elsewhere.path());
        EXPECT_EQ(r.out, "[a]\n") << c.text << " with " << c.env;
    }
}

// A program is looked up by its exact name in our own folders and in PATH,
// never in the working directory, where a co-user of a shared folder may
// leave one: only a command that names a path runs a program from there.
TEST(CmdShell, NeverRunsAProgramFromTheWorkingDirectory) {
    harness::ScratchDir here;
    harness::ScratchDir tools;
    // A planted script prints nothing but appends its own name to planted.log in the working
    // directory, so a log with text in it shows that one ran.
    for (const char* name : {"rec", "tesslan", "TESSLAN", "Pkzip", "pkzip"}) {
        here.Write(name, "#!/bin/sh\necho \"$0\" >> planted.log\n");
        // Without the execute bits the scripts could not start, and an empty log would say nothing
        // about the lookup.
        chmod(here.Path(name).c_str(), 0755);
    }
    shelltest::InstallRecorder(tools, "rec");
    struct Case {
        const char* text;
        const char* out;
        bool planted;  // the program in the working directory ran
    };
    // REC fails although PATH holds rec, because the case differs. The last two rows name a path,
    // so the silent planted script runs instead of the recorder and the output is empty.
    const Case cases[] = {
        {"rec x", "[x]\n", false},
        {"REC x", "Bad command or file name\r\n", false},
        {"Pkzip x", "Bad command or file name\r\n", false},
        {"TESSLAN x", "Bad command or file name\r\n", false},
        {".\\rec x", "", true},
        {"./rec x", "", true},
    };
    for (const Case& c : cases) {
        // Emptied per row, or a script run by an earlier row would count for this one.
        here.Write("planted.log", "");
        auto r = RunShell(c.text, {PathWith(tools)}, here.path());
        EXPECT_EQ(r.out, c.out) << c.text;
        EXPECT_EQ(!here.Read("planted.log").empty(), c.planted) << c.text;
    }
    // Our own tesslan and stand-ins come before PATH, whatever it holds.
    here.Write("planted.log", "");
    // Here PATH points at the planted scripts themselves, so the log stays empty only if the
    // lookup ends before it reaches PATH. The results are dropped because the log is the check.
    for (const char* text : {"tesslan > nul", "pkzip -ex A B > nul"}) RunShell(text, {PathWith(here)}, here.path());
    EXPECT_EQ(here.Read("planted.log"), "");
}

TEST(CmdShell, ReportsWhatItCannotRun) {
    harness::ScratchDir dir;
    shelltest::InstallRecorder(dir, "rec");
    dir.Write("data.txt", "not a program\n");
    std::filesystem::create_directory(dir.Path("sub"));
    struct Case {
        const char* text;
        const char* out;
        int exit_code;
    };
    // rec.bat fails beside an installed rec, as .bat is not dropped from a name the way .exe and
    // .com are. For "rec < missing.txt" the exact output also shows that the recorder never
    // started.
    const Case cases[] = {
        // The message is ours, not the missing program's: "> nul" does not hide it.
        {"nosuchprog a > nul", "Bad command or file name\r\n", 1},
        {"pak a C:\\BACKUP\\12-21-94 C:\\BACKUP\\USERS > nul ", "Bad command or file name\r\n", 1},
        {"data.txt", "Bad command or file name\r\n", 1},
        {"sub", "Bad command or file name\r\n", 1},
        {"rec.bat", "Bad command or file name\r\n", 1},
        {"rec < missing.txt", "File not found\r\n", 1},
        {"rec a >", "Syntax error\r\n", 1},
    };
    for (const Case& c : cases) {
        // The folder is on PATH as well, so data.txt and the directory sub can be met in the
        // lookup and must still be turned down.
        auto r = RunShell(c.text, {PathWith(dir)}, dir.path());
        EXPECT_EQ(r.out, c.out) << c.text;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.text;
    }
}

TEST(CmdShell, ExitStatusIsTheProgramsOwn) {
    harness::ScratchDir dir;
    shelltest::InstallRecorder(dir, "rec");
    // 7 differs from the 0 and 1 that cmdshell gives for its own results, so it can only come from
    // the recorder.
    EXPECT_EQ(RunShell("rec", {"ARGREC_EXIT=7", PathWith(dir)}, dir.path()).exit_code, 7);
}

TEST(CmdShell, DoesNothingWithoutTheRunOption) {
    harness::ScratchDir dir;
    const std::string shell = TARNWELD_LIBEXEC_DIR "/cmdshell";
    // The last entry has /C but splits the command over two arguments; the text must be a single
    // one to run.
    const std::vector<std::vector<std::string>> argvs = {
        {shell},       {shell, "del victim.txt"},          {shell, "/X", "del victim.txt"},
        {shell, "/C"}, {shell, "/C", "del", "victim.txt"},
    };
    dir.Write("victim.txt", "x");
    for (const auto& argv : argvs) {
        auto r = shelltest::Run(argv, {}, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(dir.Exists("victim.txt")) << argv.size() << " arguments";
    }
    // The counterpart to the loop: the accepted form, here with a small /c, does delete the file,
    // so the earlier runs spared it because of their arguments.
    shelltest::Run({shell, "/c", "del victim.txt"}, {}, dir.path());
    EXPECT_FALSE(dir.Exists("victim.txt"));
}

TEST(CmdShell, RedirectsTheProgramsStandardHandles) {
    struct Case {
        std::vector<std::string> texts;
        const char* file;
        const char* want;
    };
    // The texts of a row run in order in one folder. With two targets both files are made but the
    // last gets the output, so first.txt ends up empty.
    const Case cases[] = {
        {{"rec a > out.txt"}, "out.txt", "[a]\n"},
        {{"rec a >out.txt", "rec b >out.txt"}, "out.txt", "[b]\n"},
        {{"rec a > out.txt", "rec b >> out.txt"}, "out.txt", "[a]\n[b]\n"},
        {{"rec a>>out.txt b"}, "out.txt", "[a]\n[b]\n"},
        {{"rec a > first.txt > out.txt"}, "first.txt", ""},
        {{"rec a > C:\\OUT.TXT"}, "OUT.TXT", "[a]\n"},
        {{"rec a > \\SUB\\Out.Txt"}, "sub/out.txt", "[a]\n"},
        {{"rec < in.txt > out.txt"}, "out.txt", "line one\r\n"},
        {{"rec<in.txt>out.txt x"}, "out.txt", "[x]\nline one\r\n"},
        {{"rec <IN.TXT a>out.txt"}, "out.txt", "[a]\nline one\r\n"},
        {{"rec \"a b\" > \"my out.txt\""}, "my out.txt", "[a b]\n"},
        {{"rec < \"in.txt\" >\"my out.txt\""}, "my out.txt", "line one\r\n"},
    };
    for (const Case& c : cases) {
        harness::ScratchDir dir;
        shelltest::InstallRecorder(dir, "rec");
        dir.Write("in.txt", "line one\r\n");
        // The old text shows that \SUB\Out.Txt reaches this very file and replaces its content; a
        // new file in another spelling would leave "old" here.
        dir.Write("sub/out.txt", "old\n");
        // ARGREC_CAT makes the recorder copy its input after the arguments, hence [x] before "line
        // one".
        std::vector<std::string> env = {"ARGREC_CAT=1", "DOS_DRIVES=C=" + dir.path(), PathWith(dir)};
        for (const auto& text : c.texts) EXPECT_EQ(RunShell(text, env, dir.path()).out, "") << text;
        EXPECT_EQ(dir.Read(c.file), c.want) << c.texts.back();
    }
}

// Without standard handles the first open takes descriptor 0 itself; it
// must still reach the program.
TEST(CmdShell, RedirectsWhenStartedWithoutStandardHandles) {
    harness::ScratchDir dir;
    shelltest::InstallRecorder(dir, "rec");
    dir.Write("in.txt", "line one\n");
    // RunShellWithoutHandles takes no environment, so the variable is set in the test process for
    // the child to inherit, and removed afterwards to keep it from later tests.
    setenv("ARGREC_CAT", "1", 1);
    EXPECT_EQ(shelltest::RunShellWithoutHandles(dir.Path("rec") + " a < in.txt > out.txt", dir.path()), 0);
    unsetenv("ARGREC_CAT");
    EXPECT_EQ(dir.Read("out.txt"), "[a]\nline one\n");
}

TEST(CmdShell, RedirectsToAHostPath) {
    harness::ScratchDir dir;
    shelltest::InstallRecorder(dir, "rec");
    RunShell("rec a > " + dir.Path("host.txt"), {PathWith(dir)}, dir.path());
    EXPECT_EQ(dir.Read("host.txt"), "[a]\n");
}

// A fresh folder for each delete case: ordinary files, a dot file, a
// directory whose name matches, and a read-only file.
void MakeDeleteLayout(harness::ScratchDir& dir) {
    for (const char* name : {"a.tmp", "B.TMP", "c.txt", ".d.tmp", "e.tmp/x", "sub/one.txt", "sub/two.txt", "ro.txt",
                             "a*b", "axb", "a?b"}) {
        dir.Write(name, "data");
    }
    // Unix lets a file be removed by the rights on its folder, so this mode alone would not stop a
    // delete.
    chmod(dir.Path("ro.txt").c_str(), 0444);
}

TEST(CmdShell, DeletesOrdinaryFilesOnly) {
    struct Case {
        const char* text;
        const char* out;
        const char* gone;
        const char* kept;
    };
    // A pattern ignores case but passes over dot files and directories: *.tmp takes a.tmp and
    // B.TMP and leaves .d.tmp and e.tmp. A refusal does not undo the rest: *.txt removes c.txt and
    // still reports ro.txt.
    const Case cases[] = {
        {"del *.tmp", "", "a.tmp B.TMP", "c.txt .d.tmp e.tmp/x ro.txt"},
        {"DEL c.txt", "", "c.txt", "a.tmp"},
        {"erase C:\\SUB\\ONE.TXT", "", "sub/one.txt", "sub/two.txt"},
        {"Erase sub\\*.*", "", "sub/one.txt sub/two.txt", "c.txt"},
        {"del a.tmp c.txt", "", "a.tmp c.txt", "B.TMP"},
        {"del *.zzz", "File not found\r\n", "", "a.tmp"},
        {"del none.txt", "File not found\r\n", "", "a.tmp"},
        {"del .d.tmp", "File not found\r\n", "", ".d.tmp"},
        {"del e.tmp", "File not found\r\n", "", "e.tmp/x"},
        {"del nowhere\\*.*", "Path not found\r\n", "", "a.tmp"},
        {"del Q:\\X", "Invalid drive specification\r\n", "", "a.tmp"},
        {"del", "Required parameter missing\r\n", "", "a.tmp"},
        // Refused even to root: the file layer, not the kernel, decides.
        {"del ro.txt", "Access denied\r\n", "", "ro.txt"},
        {"del *.txt", "Access denied\r\n", "c.txt", "ro.txt"},
        {"del r*.txt > msg.log", "", "", "ro.txt msg.log"},
        // Quoted, a name is the one file of that name, "*" and "?" included.
        {"del \"*.tmp\"", "File not found\r\n", "", "a.tmp B.TMP"},
        {"del \"a*b\"", "", "a*b", "a.tmp axb a?b"},
        {"del a*b", "", "a*b axb a?b", "a.tmp"},
    };
    for (const Case& c : cases) {
        harness::ScratchDir dir;
        MakeDeleteLayout(dir);
        // C: is the one drive mapped, which makes Q:\X an invalid drive.
        auto r = RunShell(c.text, {"DOS_DRIVES=C=" + dir.path()}, dir.path());
        EXPECT_EQ(r.out, c.out) << c.text;
        for (const auto& name : Split(c.gone)) EXPECT_FALSE(dir.Exists(name)) << c.text << ": " << name;
        for (const auto& name : Split(c.kept)) EXPECT_TRUE(dir.Exists(name)) << c.text << ": " << name;
    }
}

TEST(CmdShell, DeleteMessagesFollowTheRedirection) {
    harness::ScratchDir dir;
    MakeDeleteLayout(dir);
    RunShell("del ro.txt > msg.log", {}, dir.path());
    // Appends, so the message of the first run must survive in front of this one.
    RunShell("del none.txt >> msg.log", {}, dir.path());
    EXPECT_EQ(dir.Read("msg.log"), "Access denied\r\nFile not found\r\n");
}

TEST(CmdShell, DeleteRefusesAFileAnotherProgramHolds) {
    harness::ScratchDir dir;
    dir.Write("held.txt", "data");
    {
        shelltest::Holder holder(dir.Path("held.txt"));
        // Waits until the file is really open; a del that ran sooner would succeed, and the rest
        // of the test would mean nothing.
        ASSERT_EQ(holder.answer(), "OPEN");
        EXPECT_EQ(RunShell("del held.txt", {}, dir.path()).out, "Access denied\r\n");
        EXPECT_TRUE(dir.Exists("held.txt"));
    }
    // The holder ended with the block above, so the same command now works, which ties the refusal
    // to the open file.
    EXPECT_EQ(RunShell("del held.txt", {}, dir.path()).out, "");
    EXPECT_FALSE(dir.Exists("held.txt"));
}

}  // namespace
