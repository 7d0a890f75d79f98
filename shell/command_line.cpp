#include "command_line.h"

#include "host/text.h"

namespace cmdshell {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsRedirectSign(char c) { return c == '<' || c == '>'; }

// A word ends at a blank and also at a redirection sign, so "prog>out"
// is the word "prog" and a redirection. A run between double quotes
// belongs to the word whole, blanks and signs included, without its quotes;
// a quote left open runs to the end of the line. *quoted tells whether the
// word held such a run.
std::size_t ReadWord(std::string_view text, std::size_t pos, std::string& word, bool* quoted = nullptr) {
    while (pos < text.size() && !IsBlank(text[pos]) && !IsRedirectSign(text[pos])) {
        if (text[pos] != '"') {
            word += text[pos++];
            continue;
        }
        if (quoted != nullptr) *quoted = true;
        const std::size_t close = text.find('"', pos + 1);
        const std::size_t end = close == std::string_view::npos ? text.size() : close;
        word.append(text.substr(pos + 1, end - pos - 1));
        pos = close == std::string_view::npos ? text.size() : close + 1;
    }
    return pos;
}

std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    return pos;
}

// Reads the redirection whose sign stands at pos; gives the position after it.
std::size_t ReadRedirection(std::string_view text, std::size_t pos, Redirection& out) {
    if (text[pos] == '<') {
        out.kind = RedirectKind::Input;
        ++pos;
    } else if (pos + 1 < text.size() && text[pos + 1] == '>') {
        out.kind = RedirectKind::Append;
        pos += 2;
    } else {
        out.kind = RedirectKind::Output;
        ++pos;
    }
    return ReadWord(text, SkipBlanks(text, pos), out.target);
}

using host::text::Lower;

}  // namespace

CommandLine ParseCommandLine(std::string_view text) {
    CommandLine line;
    std::size_t pos = SkipBlanks(text, 0);
    while (pos < text.size()) {
        if (IsRedirectSign(text[pos])) {
            Redirection r;
            pos = ReadRedirection(text, pos, r);
            line.redirections.push_back(std::move(r));
        } else {
            std::string word;
            bool quoted = false;
            pos = ReadWord(text, pos, word, &quoted);
            line.words.push_back(std::move(word));
            line.quoted.push_back(quoted);
        }
        pos = SkipBlanks(text, pos);
    }
    return line;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

bool IsNullDevice(std::string_view target) {
    if (!target.empty() && target.back() == ':') target.remove_suffix(1);
    return EqualsIgnoreCase(target, "nul");
}

}  // namespace cmdshell
