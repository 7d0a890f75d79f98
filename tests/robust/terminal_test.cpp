// Terminal safety: control bytes in a file name or a configuration value
// reach the screen as visible PC glyphs, and the screen is otherwise what
// it would be with plain characters in their place.
#include <string>
#include <vector>

#include "pty_harness.h"
#include "robust_support.h"

namespace robust {
namespace {

// ESC ] 0 ; x BEL would set the window title, ESC [ 2 J clear the screen.
const std::string kHostile =
    "\x1b]0;x\x07"
    "B\x1b[2J";
// The same with a plain character where each control byte stands.
const std::string kPlain = "~]0;x~B~[2J";

// A screen painted before the program starts, so a clear would show.
const std::string kPainted = "\x1b[2;1Hthe user's own text on row 2\x1b[12;30Hand on row 12\x1b[14;1H";

// The screen as text and colours, with each glyph of a control byte put
// back as the plain character of the reference run.
std::string WithPlainGlyphs(std::string dump) {
    for (const std::string glyph : {"\u2190", "\u2022"}) {
        for (std::size_t at = dump.find(glyph); at != std::string::npos; at = dump.find(glyph, at + 1))
            dump.replace(at, glyph.size(), 1, '~');  // not "~": GCC 12's false -Wrestrict
    }
    return dump;
}

class TerminalTest : public RobustTest {
protected:
    // Runs a program on an 80 x 25 terminal to its end; gives the screen
    // and every byte it sent.
    harness::Screen RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             std::string& raw) {
        harness::RunOptions options;
        options.argv = argv;
        options.env = env;
        options.cwd = dir.path();
        options.prefill = kPainted;
        harness::PtySession session(options);
        EXPECT_TRUE(session.WaitForExit(20000));
        EXPECT_EQ(session.ExitCode(), 0);
        raw = session.RawOutput();
        return session.GetScreen();
    }

    static void ExpectNoControlFromData(const std::string& raw) {
        EXPECT_EQ(raw.find('\x07'), std::string::npos) << "a BEL reached the terminal";
        EXPECT_EQ(raw.find("\x1b]"), std::string::npos) << "a title sequence reached the terminal";
        EXPECT_EQ(raw.find("\x1b[2J"), std::string::npos) << "a clear reached the terminal";
    }
};

TEST_F(TerminalTest, FileNameWithEscapeSequencesShowsAsGlyphs) {
    const std::string hostile_name = "A" + kHostile + "C.TXT", plain_name = "A" + kPlain + "C.TXT";
    dir.Write(hostile_name, "hostile");
    dir.Write(plain_name, "plain!!");
    std::string raw_hostile, raw_plain;
    const harness::Screen hostile = RunToEnd({Bin("tesslan"), hostile_name, "OUT1.TXT"}, {"DOS_DRIVES="}, raw_hostile);
    const harness::Screen plain = RunToEnd({Bin("tesslan"), plain_name, "OUT2.TXT"}, {"DOS_DRIVES="}, raw_plain);

    EXPECT_TRUE(hostile.Contains("Copying A\u2190]0;X\u2022B\u2190[2JC.TXT to OUT1.TXT")) << hostile.Dump();
    EXPECT_TRUE(hostile.Contains("the user's own text on row 2")) << hostile.Dump();
    std::string expected = plain.Dump();
    expected.replace(expected.find("OUT2.TXT"), 8, "OUT1.TXT");
    EXPECT_EQ(WithPlainGlyphs(hostile.Dump()), expected);
    ExpectNoControlFromData(raw_hostile);
    EXPECT_EQ(dir.Read("OUT1.TXT"), "hostile");
}

// Text that goes to a file is written as it stands: the glyphs are for the
// terminal only.
TEST_F(TerminalTest, FileNameGoesToRedirectedOutputAsItStands) {
    const std::string hostile_name = "A" + kHostile + "C.TXT";
    dir.Write(hostile_name, "hostile");
    const harness::ToolResult run =
        harness::RunTool({Bin("tesslan"), hostile_name, "OUT.TXT"}, "", {"DOS_DRIVES="}, dir.path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("Copying A\x1b]0;X\x07"
                           "B\x1b[2JC.TXT to OUT.TXT...."),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("\u2190"), std::string::npos) << run.out;
}

TEST_F(TerminalTest, ConfigurationValueWithEscapeSequencesShowsAsGlyphs) {
    const auto config = [](const std::string& inside) {
        return "C:\\B" + inside + "\\\r\nC:\\DATA\\USERS\r\nUSERS\r\nZIP\r\n";
    };
    const std::vector<std::string> env = {"COMSPEC=/bin/true", "DOS_DRIVES="};
    std::string raw_hostile, raw_plain;
    dir.Write("tarnweld.cfg", config(kHostile));
    const harness::Screen hostile = RunToEnd({Bin("tarnweld"), "nodisplay"}, env, raw_hostile);
    dir.Write("tarnweld.cfg", config(kPlain));
    const harness::Screen plain = RunToEnd({Bin("tarnweld"), "nodisplay"}, env, raw_plain);

    EXPECT_TRUE(hostile.Contains("C:\\B\u2190]0;x\u2022B\u2190[2J\\USERS")) << hostile.Dump();
    EXPECT_EQ(WithPlainGlyphs(hostile.Dump()), plain.Dump());
    ExpectNoControlFromData(raw_hostile);
}

// TERM=dumb counts as no terminal: no cursor or colour sequence and no
// cursor query reaches it, and the texts come as lines.
TEST_F(TerminalTest, DumbTerminalGetsNoSequences) {
    dir.Write("IN.TXT", "some text");
    dir.Write("tarnweld.cfg", "C:\\B\\\r\nC:\\DATA\\USERS\r\nUSERS\r\nZIP\r\n");
    const struct {
        std::vector<std::string> argv;
        std::string shown;
    } cases[] = {
        {{Bin("tesslan"), "IN.TXT", "OUT.TXT"}, "Copying IN.TXT to OUT.TXT...."},
        {{Bin("tarnweld")}, "                             Tarnweld Utility\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        std::string raw;
        RunToEnd(c.argv, {"TERM=dumb", "DOS_DRIVES=", "COMSPEC=/bin/true"}, raw);
        EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
        EXPECT_NE(raw.find(c.shown), std::string::npos) << raw;
    }
    EXPECT_EQ(dir.Read("OUT.TXT"), "some text");
}

// A terminal may claim any size. The driver copes with one that claims
// more than any memory could copy: it runs its backup, ends normally and
// leaves the terminal's modes as it found them.
TEST_F(TerminalTest, AnAbsurdTerminalSizeChangesNothing) {
    dir.Write("data/USERS", "user data");
    dir.Write("bak/.keep", "");
    dir.Write("tarnweld.cfg", dir.Path("bak") + "/\r\n" + dir.Path("data/USERS") + "\r\nUSERS\r\nNONE\r\n");
    const std::string script =
        "stty rows 50000 cols 50000; before=$(stty -g); " + Bin("tarnweld") +
        " nodisplay; echo $? > rc.txt; [ \"$(stty -g)\" = \"$before\" ] && echo same > modes.txt; stty rows 25 cols 80";
    harness::RunOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.env = {"DOS_DRIVES="};
    options.cwd = dir.path();
    harness::PtySession session(options);
    ASSERT_TRUE(session.WaitForExit(30000));
    EXPECT_EQ(dir.Read("rc.txt"), "0\n");
    EXPECT_EQ(dir.Read("modes.txt"), "same\n");
    EXPECT_EQ(dir.Read("bak/" + test_helpers::Today() + ".usr"), "user data");
}

}  // namespace
}  // namespace robust
