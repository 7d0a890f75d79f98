// What both archiver stand-ins need: the host's own archiver and the DOS
// paths of their command lines turned into host paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace archivers {

// The first program called name in PATH that is not this very program (the
// arj stand-in shares its name with the host's arj), or "" when none.
std::string FindHostTool(const std::string& name);

// The host path of a DOS path; a path that cannot be translated is kept as
// given, so the host archiver reports it in its own words.
std::string HostPathOf(std::string_view dos_path);

// Runs the host tool and gives its exit status; a tool that cannot be found
// or started is reported on standard error under our name, status 1.
int RunHostTool(std::string_view our_name, const std::string& tool, const std::vector<std::string>& args);

}  // namespace archivers
