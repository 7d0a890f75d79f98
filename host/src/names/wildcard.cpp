#include "host/wildcard.h"

#include "host/text.h"

namespace host::wildcard {
namespace {

using text::Upper;

enum class Case { Ignored, Kept };

bool Same(char a, char b, Case letters) { return letters == Case::Kept ? a == b : Upper(a) == Upper(b); }

// Plain "*" and "?" matching. On a mismatch the last "*" takes one more
// character and the rest is tried again, which is enough because a later
// "*" can always absorb what an earlier one would have taken.
bool Glob(std::string_view pattern, std::string_view name, Case letters) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || Same(pattern[p], name[n], letters))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool HasDot(std::string_view name) { return name.find('.') != std::string_view::npos; }

// DOS keeps names as a base and an extension, so "X.*" also finds "X" with no
// extension, and a final "." asks for names without one.
bool MatchesIn(std::string_view pattern, std::string_view name, Case letters) {
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        std::string_view base = pattern.substr(0, pattern.size() - 2);
        return Glob(pattern, name, letters) || (!HasDot(name) && Glob(base, name, letters));
    }
    if (!pattern.empty() && pattern.back() == '.') {
        return !HasDot(name) && Glob(pattern.substr(0, pattern.size() - 1), name, letters);
    }
    return Glob(pattern, name, letters);
}

}  // namespace

bool HasWildcards(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

bool Matches(std::string_view pattern, std::string_view name) { return MatchesIn(pattern, name, Case::Ignored); }

bool MatchesInItsCase(std::string_view pattern, std::string_view name) { return MatchesIn(pattern, name, Case::Kept); }

}  // namespace host::wildcard
