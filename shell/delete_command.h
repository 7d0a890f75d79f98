// The interpreter's own "del" (also "erase").
#pragma once

#include <string>
#include <vector>

namespace cmdshell {

bool IsDeleteCommand(const std::string& word);

// Deletes the ordinary files that each argument (a DOS name, wildcards
// allowed) matches, with DOS's messages on standard output. Gives 0 when
// every match went, 1 otherwise.
int RunDelete(const std::vector<std::string>& args);

}  // namespace cmdshell
