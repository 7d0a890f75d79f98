// The interpreter's own "del" (also "erase").
#pragma once

#include <string>
#include <vector>

namespace cmdshell {

bool IsDeleteCommand(const std::string& word);

// Deletes the ordinary files that each argument (a DOS name, wildcards
// allowed) matches, with DOS's messages on standard output. An argument
// marked literal (it was quoted) names one file, "*" and "?" included.
// Gives 0 when every match went, 1 otherwise.
int RunDelete(const std::vector<std::string>& args, const std::vector<bool>& literal);

}  // namespace cmdshell
