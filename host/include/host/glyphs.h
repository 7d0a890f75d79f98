// Text from data (file names, configuration values) shown on a terminal.
//
// Bytes 0-31 and 127 become the glyphs a PC screen shows for them (code page
// 437: 1 is a smiling face, 27 a left arrow), and a byte that is not part of
// valid UTF-8 becomes its code page 437 glyph too. Each character shown
// counts as one column, or two when it is wide (wcwidth 2: CJK, most emoji).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host::glyphs {

// The characters of `text` as they are shown, one UTF-8 string per column;
// the second column of a wide character is an empty string.
std::vector<std::string> DisplayCells(std::string_view text);

// The UTF-8 text to send to a terminal for `text`.
std::string Visible(std::string_view text);

// The number of columns `text` takes on a terminal.
std::size_t ColumnCount(std::string_view text);

// The UTF-8 form of the code page 437 glyph for one byte.
std::string_view GlyphOf(unsigned char byte);

}  // namespace host::glyphs
