// Finding the program a command names.
#pragma once

#include <string>

namespace cmdshell {

// The host path of the program that the command word names, or "" when there
// is none. A word with a drive or a separator is a DOS path; a bare name is
// looked for by its exact name in our own folders (the stand-ins' first,
// then the programs'), then in PATH, never in the working directory.
std::string FindProgram(const std::string& word);

}  // namespace cmdshell
