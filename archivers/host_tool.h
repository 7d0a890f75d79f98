// What both archiver stand-ins need: the host's own archiver, the DOS
// paths of their command lines turned into host paths, and wildcards
// matched by the DOS rules.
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

// The host paths of the files to add, from argv[first] on. A name with
// wildcards stands for the ordinary files it matches, by the DOS rules (in
// a folder others write into, a name in another case only when it is the
// user's own); one that matches nothing, a name the command line quoted
// (cmdshell says which), and every other name stand for themselves.
std::vector<std::string> FilesToAdd(int argc, char** argv, int first);

// Runs the host tool and gives its exit status; a tool that cannot be found
// or started is reported on standard error under our name, status 1. The
// archive (a host path) keeps what it gives others; one that the tool
// makes gives them no more than the first file added does.
int RunHostTool(std::string_view our_name, const std::string& tool, const std::vector<std::string>& args,
                const std::string& archive, const std::string& first_file);

}  // namespace archivers
