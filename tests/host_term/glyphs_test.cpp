#include "host/glyphs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::glyphs::ColumnCount;
using host::glyphs::DisplayCells;
using host::glyphs::Visible;

struct GlyphCase {
    const char* name;
    std::string text;
    std::string shown;
    std::size_t columns;
};

class GlyphTable : public testing::TestWithParam<GlyphCase> {};

TEST_P(GlyphTable, ShowsPcGlyphs) {
    const GlyphCase& c = GetParam();
    EXPECT_EQ(Visible(c.text), c.shown);
    EXPECT_EQ(ColumnCount(c.text), c.columns);
}

INSTANTIATE_TEST_SUITE_P(
    Glyphs, GlyphTable,
    testing::Values(GlyphCase{"Plain", "AUTOEXEC.BAT", "AUTOEXEC.BAT", 12},
                    GlyphCase{"ControlBytes", std::string("a\x01\x1b\x0d\x0a", 5), "a☺←♪◙", 5},
                    GlyphCase{"NulIsBlank", std::string("\0x", 2), " x", 2}, GlyphCase{"Del", "\x7f", "⌂", 1},
                    GlyphCase{"LoneLatin1Byte", "caf\xe9", "cafΘ", 4}, GlyphCase{"Cp437EAcute", "\x82", "é", 1},
                    GlyphCase{"ValidUtf8Kept", "caf\xc3\xa9", "café", 4},
                    GlyphCase{"ThreeByteUtf8", "\xe2\x82\xac", "€", 1}, GlyphCase{"WideCjk", "中文.TXT", "中文.TXT", 8},
                    GlyphCase{"WideHangul", "한", "한", 2}, GlyphCase{"CombiningStaysOne", "e\xcc\x81", "e\xcc\x81", 2},
                    GlyphCase{"TruncatedUtf8", "\xe2\x82", "Γé", 2}, GlyphCase{"OverlongSlash", "\xc0\xaf", "└»", 2},
                    GlyphCase{"Surrogate", "\xed\xa0\x80", "φáÇ", 3},
                    // A C1 control reaching the terminal as UTF-8 could be acted on
                    // (U+009B is CSI), so it is shown byte by byte.
                    GlyphCase{"C1ControlInUtf8", "\xc2\x9b", "┬¢", 2},
                    GlyphCase{"HighBlock", "\xb0\xdb\xfe", "░█■", 3}),
    [](const testing::TestParamInfo<GlyphCase>& param) { return param.param.name; });

TEST(Glyphs, CellsSplitPerCharacter) {
    std::vector<std::string> expected = {"é", "☺", "é"};
    EXPECT_EQ(DisplayCells("\xc3\xa9\x01\x82"), expected);
}

// The second column of a wide character is an empty cell, so the cells
// joined are the text and their count is its width.
TEST(Glyphs, WideCharacterTakesTwoCells) {
    std::vector<std::string> expected = {"中", "", "a", "文", ""};
    EXPECT_EQ(DisplayCells("中a文"), expected);
}

// The table covers every byte with one character, and nothing it gives is a
// control character again.
TEST(Glyphs, EveryByteIsOneVisibleCharacter) {
    for (int b = 0; b < 256; ++b) {
        std::string_view g = host::glyphs::GlyphOf(static_cast<unsigned char>(b));
        ASSERT_FALSE(g.empty()) << b;
        EXPECT_EQ(ColumnCount(g), 1u) << b;
        EXPECT_GE(static_cast<unsigned char>(g[0]), 0x20) << b;
        EXPECT_NE(static_cast<unsigned char>(g[0]), 0x7f) << b;
    }
}

}  // namespace
