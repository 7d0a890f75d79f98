// The small text rules every layer shares: DOS names fold case for the
// letters a to z alone (every other byte, accented letters and UTF-8
// included, stays as it is, whatever the host's locale), take "\" and "/"
// alike as separators, and end at their first NUL.
#pragma once

#include <string>
#include <string_view>

namespace host::text {

constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string UpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = Upper(c);
    return upper;
}

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The part before the first NUL; all of text when it holds none.
constexpr std::string_view CutAtNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace host::text
