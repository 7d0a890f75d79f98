// Finding the program a command names.
#pragma once

#include <string>

namespace cmdshell {

// The host path of the program that the command word names, or "" when there
// is none. A word with a drive or a separator is a DOS path; a bare name is
// looked for in the working directory, then in our own program folders, then
// in PATH.
std::string FindProgram(const std::string& word);

}  // namespace cmdshell
