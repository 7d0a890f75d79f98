/*
 * Checks how terminal input bytes become DOS keys and how a cursor position report is found among
 * them. The key table gives DecodeKey one buffer per row and compares the key, the bytes used up
 * and whether more input is needed. A sweep over Esc sequences then checks that decoding at the
 * end of input moves forward. The report table does the same for FindCursorReport, comparing where
 * the report starts, its length and the position it carries.
 */
#include "host/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::keys::DecodeKey;
using host::keys::FindCursorReport;

// Builds the two-byte form of an extended key, a NUL and then the code. The initializer list keeps
// the NUL, which would end a string built from a C literal.
std::string Ext(int code) { return std::string{'\0', static_cast<char>(code)}; }

struct KeyCase {
    const char* name;
    std::string input;
    // True when no more bytes are to be expected. It settles a lone Esc: the key Esc when true, a
    // request for more when false.
    bool at_end;
    std::string key;
    // Bytes the caller has to drop from the front of its input. An empty key with a count above
    // zero means that a sequence was swallowed.
    std::size_t used;
    bool need_more;
};

class DecodeKeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(DecodeKeyTable, GivesTheDosKey) {
    const KeyCase& c = GetParam();
    host::keys::Decoded d = DecodeKey(c.input, c.at_end);
    EXPECT_EQ(d.key, c.key);
    EXPECT_EQ(d.used, c.used);
    EXPECT_EQ(d.need_more, c.need_more);
}

// After the semicolon, 2 stands for Shift and 5 for Ctrl, so "\x1b[15;5~" is Ctrl+F5. "\x1b[1;2R"
// has the form of a cursor report yet gives Shift+F3, while "\x1b[12;40R" is swallowed whole.
// Where a sequence breaks off, the byte that broke it stays: "\x1b[1\x07" uses 3 of its 4 bytes,
// which leaves Ctrl+G for the next call. In the same way "\x1b\x1b[A" uses only the first Esc and
// leaves a complete Up sequence.
INSTANTIATE_TEST_SUITE_P(Keys, DecodeKeyTable,
                         testing::Values(KeyCase{"UpCsi", "\x1b[A", false, Ext(0x48), 3, false},
                                         KeyCase{"UpSs3", "\x1bOA", false, Ext(0x48), 3, false},
                                         KeyCase{"F1Ss3", "\x1bOP", false, Ext(0x3B), 3, false},
                                         KeyCase{"F1Tilde", "\x1b[11~", false, Ext(0x3B), 5, false},
                                         KeyCase{"F1Linux", "\x1b[[A", false, Ext(0x3B), 4, false},
                                         KeyCase{"F5Linux", "\x1b[[E", false, Ext(0x3F), 4, false},
                                         KeyCase{"F10", "\x1b[21~", false, Ext(0x44), 5, false},
                                         KeyCase{"F12", "\x1b[24~", false, Ext(0x86), 5, false},
                                         KeyCase{"CtrlF5", "\x1b[15;5~", false, Ext(0x62), 7, false},
                                         KeyCase{"ShiftF3", "\x1b[1;2R", false, Ext(0x56), 6, false},
                                         KeyCase{"CtrlUp", "\x1b[1;5A", false, Ext(0x8D), 6, false},
                                         KeyCase{"CtrlLeft", "\x1b[1;5D", false, Ext(0x73), 6, false},
                                         KeyCase{"CtrlPgDn", "\x1b[6;5~", false, Ext(0x76), 6, false},
                                         KeyCase{"Delete", "\x1b[3~", false, Ext(0x53), 4, false},
                                         KeyCase{"HomeCsiH", "\x1b[H", false, Ext(0x47), 3, false},
                                         KeyCase{"HomeSs3H", "\x1bOH", false, Ext(0x47), 3, false},
                                         KeyCase{"Home1Tilde", "\x1b[1~", false, Ext(0x47), 4, false},
                                         KeyCase{"Home7Tilde", "\x1b[7~", false, Ext(0x47), 4, false},
                                         KeyCase{"EndCsiF", "\x1b[F", false, Ext(0x4F), 3, false},
                                         KeyCase{"End4Tilde", "\x1b[4~", false, Ext(0x4F), 4, false},
                                         KeyCase{"End8Tilde", "\x1b[8~", false, Ext(0x4F), 4, false},
                                         KeyCase{"LoneEscAtEnd", "\x1b", true, "\x1b", 1, false},
                                         KeyCase{"LoneEscWaits", "\x1b", false, "", 0, true},
                                         KeyCase{"UnfinishedCsiWaits", "\x1b[1;5", false, "", 0, true},
                                         KeyCase{"UnfinishedCsiAtEndSwallowed", "\x1b[1;5", true, "", 5, false},
                                         KeyCase{"EscEscIsEsc", "\x1b\x1b[A", false, "\x1b", 1, false},
                                         KeyCase{"AltLetterIsAltCode", "\x1bs", false, Ext(0x1F), 2, false},
                                         KeyCase{"CtrlG", "\x07", false, "\x07", 1, false},
                                         KeyCase{"LowerCaseNotRaised", "ab", false, "a", 1, false},
                                         KeyCase{"DelIsBackspace", "\x7f", false, "\x08", 1, false},
                                         KeyCase{"LfIsEnter", "\n", false, "\r", 1, false},
                                         KeyCase{"CrIsEnter", "\r", false, "\r", 1, false},
                                         KeyCase{"UnknownSwallowed", "\x1b[99~x", false, "", 5, false},
                                         KeyCase{"ReportLookAlikeSwallowed", "\x1b[12;40R", false, "", 8, false},
                                         KeyCase{"BrokenSequenceLeavesByte", "\x1b[1\x07", false, "", 3, false}),
                         [](const testing::TestParamInfo<KeyCase>& param) { return param.param.name; });

// Empty input uses no bytes and asks for none even at the end, so a loop over DecodeKey has to
// stop by itself once its input is empty.
TEST(DecodeKey, EmptyInputGivesNothing) {
    host::keys::Decoded d = DecodeKey("", true);
    EXPECT_EQ(d.key, "");
    EXPECT_EQ(d.used, 0u);
    EXPECT_FALSE(d.need_more);
}

// Whatever the input, decoding makes progress or asks for more: the terminal
// layer loops on it.
TEST(DecodeKey, AlwaysProgressesAtEnd) {
    for (int a = 0; a < 256; ++a) {
        for (const char* tail : {"", "[", "O", "[1;", "[[", "[1;5", "[?"}) {
            std::string input = std::string(1, '\x1b') + static_cast<char>(a) + tail;
            // Each prefix is tried as well, so the input ends at every point inside the sequence,
            // beginning with the lone Esc.
            for (std::size_t n = 1; n <= input.size(); ++n) {
                host::keys::Decoded d = DecodeKey(input.substr(0, n), true);
                // At the end of input a request for more could never be met. A count of 0 would
                // make the caller loop forever, and one above n would drop bytes that it does not
                // have.
                EXPECT_FALSE(d.need_more);
                EXPECT_GE(d.used, 1u);
                EXPECT_LE(d.used, n);
            }
        }
    }
}

struct ReportCase {
    const char* name;
    std::string input;
    // Offset of the report's Esc, or kNone. The bytes before it are keys: in "ab\x1b[24;80Rc" the
    // report starts at 2 and is 8 long, so "ab" and "c" are left over.
    std::size_t at;
    int row, col;
    std::size_t length;
};

class CursorReportTable : public testing::TestWithParam<ReportCase> {};

TEST_P(CursorReportTable, FindsTheReport) {
    const ReportCase& c = GetParam();
    int row = -1, col = -1;
    std::size_t length = 0;
    ASSERT_EQ(FindCursorReport(c.input, row, col, length), c.at);
    // Without a report there is no position to compare, so the zeros in the kNone rows are not
    // checked.
    if (c.at == std::string::npos) return;
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(col, c.col);
    EXPECT_EQ(length, c.length);
}

constexpr std::size_t kNone = std::string::npos;

// An Esc that starts something else must not end the search: after "\x1b[A" the report is found at
// 3, after a lone Esc at 1. Two numbers alone are not enough either, since "\x1b[1;5A" ends in
// another letter.
INSTANTIATE_TEST_SUITE_P(Reports, CursorReportTable,
                         testing::Values(ReportCase{"Alone", "\x1b[7;12R", 0, 7, 12, 7},
                                         ReportCase{"AfterKeys", "ab\x1b[24;80Rc", 2, 24, 80, 8},
                                         ReportCase{"AfterKeySequence", "\x1b[A\x1b[3;1R", 3, 3, 1, 6},
                                         ReportCase{"AfterLoneEsc", "\x1b\x1b[5;6R", 1, 5, 6, 6},
                                         ReportCase{"Unfinished", "\x1b[7;12", kNone, 0, 0, 0},
                                         ReportCase{"NoColumn", "\x1b[7;R", kNone, 0, 0, 0},
                                         ReportCase{"OtherFinal", "\x1b[1;5A", kNone, 0, 0, 0},
                                         ReportCase{"PlainKeys", "abc", kNone, 0, 0, 0}),
                         [](const testing::TestParamInfo<ReportCase>& param) { return param.param.name; });

}  // namespace
