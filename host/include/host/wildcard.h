// DOS wildcards on host names.
//
// "*" matches any run of characters (dots included, possibly empty), "?"
// exactly one character, case-insensitively for a-z. A pattern ending in
// ".*" also matches names without a dot ("*.*" matches every name, "README.*"
// matches "README"); a pattern ending in "." matches only names without a dot.
#pragma once

#include <string_view>

namespace host::wildcard {

bool HasWildcards(std::string_view pattern);
bool Matches(std::string_view pattern, std::string_view name);
// The same with the letters in the case the pattern gives them: whether the
// name matches without help from the case-blindness.
bool MatchesInItsCase(std::string_view pattern, std::string_view name);

}  // namespace host::wildcard
