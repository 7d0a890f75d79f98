/*
 * Checks how a line of text is cut into words and redirections, and which names mean the null
 * device, by calling the parser directly. Render turns a parsed line into one string, so a case is
 * just a text and its expected picture: "a>>b>c" gives "[a] >>b >c". Words are drawn before
 * redirections, so the picture does not show where a redirection stood among them.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Words in brackets, then each redirection as its sign and name.
std::string Render(const cmdshell::CommandLine& line) {
    std::string out;
    for (const auto& word : line.words) out += "[" + word + "]";
    for (const auto& r : line.redirections) {
        const char* sign = r.kind == cmdshell::RedirectKind::Input    ? "<"
                           : r.kind == cmdshell::RedirectKind::Append ? ">>"
                                                                      : ">";
        // The target has no brackets, so an empty one leaves a bare sign, as in "[a] >".
        out += std::string(" ") + sign + r.target;
    }
    return out;
}

TEST(ParseCommandLine, WordsAndRedirections) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Blanks, tabs, < and > end a word unless they are quoted. The longer sign is taken first, so
    // ">>>x" is a >> without a name and then > with x. Quotes may open and close inside a word: "b
    // c"d" e" joins into b cd e. An unclosed quote runs to the end and keeps its trailing blanks.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"  tesslan  C:\\A  C:\\B  ", "[tesslan][C:\\A][C:\\B]"},
        {"a\tb", "[a][b]"},
        {"del C:\\BACKUP\\USERS > nul ", "[del][C:\\BACKUP\\USERS] >nul"},
        {"a>b", "[a] >b"},
        {"a >> b", "[a] >>b"},
        {"a>>b>c", "[a] >>b >c"},
        {"a<in>out", "[a] <in >out"},
        {"a > out b", "[a][b] >out"},
        {"> out a", "[a] >out"},
        {"a >", "[a] >"},
        {"a > > b", "[a] > >b"},
        {">>>x", " >> >x"},
        {"a|b & c&&d %X% ;e", "[a|b][&][c&&d][%X%][;e]"},
        // A run between double quotes is one word, or one name, without its quotes.
        {"a \"b c\" 'd'", "[a][b c]['d']"},
        {"a \"b c\"d\" e\" f", "[a][b cd e][f]"},
        {"a \"\" b", "[a][][b]"},
        {"a\"\"b", "[ab]"},
        {"\"my prog\" x", "[my prog][x]"},
        {"a \"b > c<d\"", "[a][b > c<d]"},
        {"a \"open to the end  ", "[a][open to the end  ]"},
        {"a > \"out file\" b", "[a][b] >out file"},
        {"a >\"x y\">>\"z\"", "[a] >x y >>z"},
        {"a > \"\"", "[a] >"},
        {"del \"C:\\MY BAK\\USERS\" > nul ", "[del][C:\\MY BAK\\USERS] >nul"},
        {"a * $HOME `x`", "[a][*][$HOME][`x`]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Render(cmdshell::ParseCommandLine(c.text)), c.want) << "text: " << c.text;
    }
}

TEST(ParseCommandLine, KeepsEveryByteOfAWord) {
    // The zero byte is added as a char, because a plain literal would end there when converted.
    // The word has five bytes, and none may cut it short or split it.
    std::string text = std::string("a\x01\xff") + '\0' + "b";
    auto line = cmdshell::ParseCommandLine(text);
    ASSERT_EQ(line.words.size(), 1u);
    EXPECT_EQ(line.words[0], text);
}

TEST(IsNullDevice, NamesInAnyCaseWithOrWithoutColon) {
    struct Case {
        const char* name;
        bool want;
    };
    // At most one colon may follow the name; an extension or a drive in front makes it an ordinary
    // name.
    const Case cases[] = {
        {"nul", true},      {"NUL", true},    {"Nul:", true}, {"NUL:", true}, {"nul::", false}, {"null", false},
        {"nul.txt", false}, {"C:nul", false}, {":", false},   {"", false},    {"nu", false},
    };
    for (const Case& c : cases) EXPECT_EQ(cmdshell::IsNullDevice(c.name), c.want) << c.name;
}

}  // namespace
