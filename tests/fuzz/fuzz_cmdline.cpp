// ParseCommandLine on arbitrary bytes, and the terminal glyphs of the same
// bytes (command lines and file names end up on the screen).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command_line.h"
#include "fuzz_check.h"
#include "host/glyphs.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSign(char c) { return c == '<' || c == '>'; }

bool HasBlankOrSign(std::string_view text) {
    for (char c : text) {
        if (IsBlank(c) || IsSign(c)) return true;
    }
    return false;
}

// Well-formed UTF-8, shortest forms only, no surrogates.
bool ValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
        for (std::size_t k = 1; k < n; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// Each word and name quoted whole and read again gives the same line: what
// the driver relies on when it quotes a path that holds a blank. No word
// or name keeps a quote, and a word is empty only where a quote stood.
void CheckQuotedLine(std::string_view text, const cmdshell::CommandLine& line) {
    std::string again;
    for (const std::string& w : line.words) {
        Check(w.find('"') == std::string::npos);
        again += "\"" + w + "\" ";
    }
    for (const auto& red : line.redirections) {
        Check(red.target.find('"') == std::string::npos);
        again += red.kind == cmdshell::RedirectKind::Input    ? "< \""
                 : red.kind == cmdshell::RedirectKind::Append ? ">> \""
                                                              : "> \"";
        again += red.target + "\" ";
    }
    const cmdshell::CommandLine reread = cmdshell::ParseCommandLine(again);
    Check(reread.words == line.words);
    Check(reread.redirections.size() == line.redirections.size());
    for (std::size_t i = 0; i < reread.redirections.size() && i < line.redirections.size(); ++i) {
        Check(reread.redirections[i].kind == line.redirections[i].kind);
        Check(reread.redirections[i].target == line.redirections[i].target);
    }
    std::size_t quotes = 0;
    for (char c : text) quotes += c == '"' ? 1 : 0;
    for (const std::string& w : line.words) Check(!w.empty() || quotes > 0);
}

void CheckCommandLine(std::string_view text) {
    const cmdshell::CommandLine line = cmdshell::ParseCommandLine(text);
    CheckQuotedLine(text, line);
    // Without quotes every word and name is a run of the text itself.
    if (text.find('"') != std::string_view::npos) return;

    // Every byte that is neither a blank nor a sign lands in a word or a
    // target, in order; nothing is invented or lost.
    std::string kept;
    for (char c : text) {
        if (!IsBlank(c) && !IsSign(c)) kept += c;
    }
    std::string words_and_targets;
    for (const std::string& w : line.words) {
        Check(!w.empty());
        Check(!HasBlankOrSign(w));
    }
    for (const auto& r : line.redirections) Check(!HasBlankOrSign(r.target));
    std::size_t signs = 0;
    for (char c : text) signs += IsSign(c) ? 1 : 0;
    Check(line.redirections.size() <= signs);
    Check(line.redirections.size() * 2 >= signs);

    // Order across words and targets: walk the text again and match.
    std::size_t w = 0, r = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (IsBlank(text[pos])) {
            ++pos;
            continue;
        }
        if (IsSign(text[pos])) {
            Check(r < line.redirections.size());
            const auto& red = line.redirections[r++];
            const bool append = text[pos] == '>' && pos + 1 < text.size() && text[pos + 1] == '>';
            Check(red.kind == (text[pos] == '<' ? cmdshell::RedirectKind::Input
                               : append         ? cmdshell::RedirectKind::Append
                                                : cmdshell::RedirectKind::Output));
            pos += append ? 2 : 1;
            while (pos < text.size() && IsBlank(text[pos])) ++pos;
            // A redirection has a name unless the line ends or another sign follows.
            Check(red.target.empty() == (pos == text.size() || IsSign(text[pos])));
            Check(text.substr(pos, red.target.size()) == red.target);
            words_and_targets += red.target;
            pos += red.target.size();
            continue;
        }
        Check(w < line.words.size());
        const std::string& word = line.words[w++];
        Check(text.substr(pos, word.size()) == word);
        words_and_targets += word;
        pos += word.size();
    }
    Check(w == line.words.size());
    Check(r == line.redirections.size());
    Check(words_and_targets == kept);

    for (const auto& red : line.redirections) {
        const bool nul = cmdshell::IsNullDevice(red.target);
        Check(!nul || red.target.size() == 3 || red.target.size() == 4);
        Check(cmdshell::EqualsIgnoreCase(red.target, red.target));
    }
}

void CheckGlyphs(std::string_view text) {
    const auto cells = host::glyphs::DisplayCells(text);
    std::string joined;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Only the second column of a wide character is empty.
        Check(!cells[i].empty() || (i > 0 && !cells[i - 1].empty()));
        joined += cells[i];
    }
    for (char c : joined) {
        auto b = static_cast<unsigned char>(c);
        Check(b >= 32 && b != 127);
    }
    Check(ValidUtf8(joined));
    Check(host::glyphs::Visible(text) == joined);
    Check(host::glyphs::ColumnCount(text) == cells.size());
    // Each cell stands for one to four input bytes, and plain printable
    // ASCII stands for itself.
    Check(cells.size() <= text.size());
    Check(cells.size() * 4 >= text.size());
    bool ascii = true;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        ascii = ascii && b >= 32 && b < 127;
    }
    if (ascii) Check(joined == text);
    // Cut before an ASCII byte, the two halves show as the whole does: a
    // character never spans such a cut.
    std::size_t cut = text.size() / 2;
    while (cut < text.size() && static_cast<unsigned char>(text[cut]) >= 0x80) ++cut;
    if (cut > 0 && cut < text.size()) {
        Check(host::glyphs::Visible(text.substr(0, cut)) + host::glyphs::Visible(text.substr(cut)) == joined);
    }
    // Every byte has a glyph, and none of them is a control byte.
    static const bool glyphs_checked = [] {
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            std::string_view glyph = host::glyphs::GlyphOf(byte);
            Check(!glyph.empty() && ValidUtf8(glyph));
            for (char c : glyph) Check(static_cast<unsigned char>(c) >= 32 && c != 127);
        }
        return true;
    }();
    Check(glyphs_checked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(bytes), size);
    CheckCommandLine(text);
    CheckGlyphs(text);
    return 0;
}
