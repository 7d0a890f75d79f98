// Reading one command line the way the DOS interpreter does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cmdshell {

enum class RedirectKind { Input, Output, Append };

struct Redirection {
    RedirectKind kind = RedirectKind::Output;
    std::string target;  // empty when the sign had no name after it
};

struct CommandLine {
    std::vector<std::string> words;         // the command and its arguments
    std::vector<bool> quoted;               // per word: it held a run between double quotes, so it is literal
    std::vector<Redirection> redirections;  // in the order they stand
};

// Splits text into words at blanks and takes out "<", ">" and ">>" with the
// name after each. A run between double quotes is part of one word (or one
// name), blanks included, quotes removed. Nothing is expanded or chained:
// every other character belongs to a word. Pure, so it can be fed any bytes.
CommandLine ParseCommandLine(std::string_view text);

// Compares with the letters a-z in either case, as DOS names compare.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// True when a redirection target names the null device ("nul", any case,
// with or without a trailing colon).
bool IsNullDevice(std::string_view target);

}  // namespace cmdshell
