// Decoding of terminal key input into DOS keys.
//
// Pure and incremental, so that the terminal layer can feed it whatever
// bytes arrived and a fuzzer can feed it anything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host::keys {

struct Decoded {
    std::string key;         // the DOS key: one byte, or NUL and scan code; "" when none
    std::size_t used = 0;    // bytes of input taken
    bool need_more = false;  // input may be the start of a longer sequence
};

// Decodes the first key of `input`. With `at_end` (no further byte arrived
// within the Esc time-out) a lone ESC is the Esc key and an unfinished
// sequence is taken as far as it goes; otherwise need_more asks for more.
// Recognised: the xterm/VT forms of the cursor keys, Home, End, Insert,
// Delete, Page Up/Down and F1-F12 (CSI and SS3, with modifiers giving the
// DOS Shift/Ctrl/Alt scan codes), DEL 127 as Backspace 8, LF as Enter 13.
// Alt with a letter or digit (ESC and the byte) gives the DOS Alt code, so
// Alt+S is never taken for S; NUL (Ctrl+@) gives NUL and 3, as on DOS.
// An unknown complete sequence is swallowed and gives no key.
Decoded DecodeKey(std::string_view input, bool at_end);

// Splits a cursor position report "ESC[row;colR" out of terminal input.
// Gives the offset where it starts or npos; row and col set when found.
std::size_t FindCursorReport(std::string_view input, int& row, int& col, std::size_t& length);

}  // namespace host::keys
