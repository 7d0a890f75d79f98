// --help and --version, which every program answers the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/process.h"

namespace host::usage {

// True when the only argument is --help or --version: the usage, or the
// program's name and the release (TARNWELD_VERSION, from the build), has
// then gone to standard output and the program ends with 0 without doing
// its work. Any other arguments keep the meaning the program gives them.
inline bool AnsweredAlone(const std::vector<std::string>& args, std::string_view name, std::string_view usage) {
    if (args.size() != 1) return false;
    if (args[0] == "--help") {
        process::WriteAll(1, std::string(usage));
        return true;
    }
    if (args[0] == "--version") {
        process::WriteAll(1, std::string(name) + " " + TARNWELD_VERSION + "\n");
        return true;
    }
    return false;
}

}  // namespace host::usage
