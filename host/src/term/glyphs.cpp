#include "host/glyphs.h"

#include <locale.h>
#include <wchar.h>

#include <array>

namespace host::glyphs {
namespace {

// What a PC text screen shows for each byte (code page 437). NUL shows as a
// blank, as it does in video memory.
constexpr std::array<std::string_view, 256> kCp437 = {
    " ", "☺", "☻",  "♥", "♦",  "♣", "♠", "•",  // 00
    "◘", "○", "◙",  "♂", "♀",  "♪", "♫", "☼",  // 08
    "►", "◄", "↕",  "‼", "¶",  "§", "▬", "↨",  // 10
    "↑", "↓", "→",  "←", "∟",  "↔", "▲", "▼",  // 18
    " ", "!", "\"", "#", "$",  "%", "&", "'",  // 20
    "(", ")", "*",  "+", ",",  "-", ".", "/",  // 28
    "0", "1", "2",  "3", "4",  "5", "6", "7",  // 30
    "8", "9", ":",  ";", "<",  "=", ">", "?",  // 38
    "@", "A", "B",  "C", "D",  "E", "F", "G",  // 40
    "H", "I", "J",  "K", "L",  "M", "N", "O",  // 48
    "P", "Q", "R",  "S", "T",  "U", "V", "W",  // 50
    "X", "Y", "Z",  "[", "\\", "]", "^", "_",  // 58
    "`", "a", "b",  "c", "d",  "e", "f", "g",  // 60
    "h", "i", "j",  "k", "l",  "m", "n", "o",  // 68
    "p", "q", "r",  "s", "t",  "u", "v", "w",  // 70
    "x", "y", "z",  "{", "|",  "}", "~", "⌂",  // 78
    "Ç", "ü", "é",  "â", "ä",  "à", "å", "ç",  // 80
    "ê", "ë", "è",  "ï", "î",  "ì", "Ä", "Å",  // 88
    "É", "æ", "Æ",  "ô", "ö",  "ò", "û", "ù",  // 90
    "ÿ", "Ö", "Ü",  "¢", "£",  "¥", "₧", "ƒ",  // 98
    "á", "í", "ó",  "ú", "ñ",  "Ñ", "ª", "º",  // A0
    "¿", "⌐", "¬",  "½", "¼",  "¡", "«", "»",  // A8
    "░", "▒", "▓",  "│", "┤",  "╡", "╢", "╖",  // B0
    "╕", "╣", "║",  "╗", "╝",  "╜", "╛", "┐",  // B8
    "└", "┴", "┬",  "├", "─",  "┼", "╞", "╟",  // C0
    "╚", "╔", "╩",  "╦", "╠",  "═", "╬", "╧",  // C8
    "╨", "╤", "╥",  "╙", "╘",  "╒", "╓", "╫",  // D0
    "╪", "┘", "┌",  "█", "▄",  "▌", "▐", "▀",  // D8
    "α", "ß", "Γ",  "π", "Σ",  "σ", "µ", "τ",  // E0
    "Φ", "Θ", "Ω",  "δ", "∞",  "φ", "ε", "∩",  // E8
    "≡", "±", "≥",  "≤", "⌠",  "⌡", "÷", "≈",  // F0
    "°", "∙", "·",  "√", "ⁿ",  "²", "■", " ",  // F8
};

// Length of the valid UTF-8 sequence at the start of `text`, or 0, and
// its code point. Overlong forms, surrogates, values above U+10FFFF and the
// C1 controls U+0080 to U+009F count as invalid: a terminal may act on a C1
// control, so data must never carry one to it.
std::size_t Utf8Length(std::string_view text, char32_t& code) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = at(0);
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (len == 0 || lead > 0xF4 || text.size() < len) return 0;
    code = lead & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((at(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (at(i) & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[len] || code > 0x10FFFF) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    if (code <= 0x9F) return 0;
    return len;
}

// Wide characters (CJK, most emoji) take two columns, as the C library's
// wcwidth says in a UTF-8 locale. The program's own locale stays "C": the
// UTF-8 one is taken for this one question only. Nothing below U+1100 is
// wide, so names in Latin letters never ask.
bool IsWide(char32_t code) {
    if (code < 0x1100) return false;
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{}) return false;
    const locale_t before = uselocale(utf8);
    const int width = wcwidth(static_cast<wchar_t>(code));
    uselocale(before);
    return width == 2;
}

}  // namespace

std::string_view GlyphOf(unsigned char byte) { return kCp437[byte]; }

std::vector<std::string> DisplayCells(std::string_view text) {
    std::vector<std::string> cells;
    while (!text.empty()) {
        char32_t code = 0;
        std::size_t len = Utf8Length(text, code);
        if (len == 0) {
            cells.emplace_back(GlyphOf(static_cast<unsigned char>(text[0])));
            len = 1;
        } else {
            cells.emplace_back(text.substr(0, len));
            if (IsWide(code)) cells.emplace_back();
        }
        text.remove_prefix(len);
    }
    return cells;
}

std::string Visible(std::string_view text) {
    std::string out;
    for (const std::string& cell : DisplayCells(text)) out += cell;
    return out;
}

std::size_t ColumnCount(std::string_view text) { return DisplayCells(text).size(); }

}  // namespace host::glyphs
