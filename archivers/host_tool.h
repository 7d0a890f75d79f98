// What both archiver stand-ins need: the host's own archiver, the DOS
// paths of their command lines turned into host paths, wildcards matched
// by the DOS rules, and files on a server brought to a private folder of
// this host, where the host's archiver can reach them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/process.h"

namespace archivers {

// The first program called name in PATH that is not this very program (the
// arj stand-in shares its name with the host's arj), or "" when none.
std::string FindHostTool(const std::string& name);

// The host path of a DOS path on a local drive; a path that cannot be
// translated is kept as given, so the host archiver reports it in its own
// words.
std::string HostPathOf(std::string_view dos_path);

// Where the host's archiver finds what it works on. Local names are their
// host paths. A file on a server is copied into a private folder first; an
// archive on a server is held deny-all for the whole run (so no other
// station changes it meanwhile), copied there, and written back once the
// archiver has done its work.
class Stage {
public:
    Stage() = default;
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    ~Stage();

    // The host paths of the files to add, from argv[first] on. A name with
    // wildcards stands for the ordinary files it matches, by the DOS rules
    // (in a folder others write into, a name in another case only when it
    // is the user's own); one that matches nothing, a name the command line
    // quoted (cmdshell says which), and every other name stand for
    // themselves. "" for one that could not be brought over (said on
    // standard error).
    std::vector<std::string> FilesToAdd(int argc, char** argv, int first);

    // The host path the archiver is to work on for the archive of that DOS
    // name; "" when it cannot be held or brought over (said on standard
    // error).
    std::string Archive(const std::string& dos_archive);

    // After the archiver ended with status: a held archive gets what the
    // archiver left when it succeeded, and is let go. Gives status, or 1
    // when the archive could not be written back.
    int Finish(int status);

private:
    std::string BringIn(const std::string& dos_name, const std::string& name);

    host::process::PrivateFolder folder_;
    int held_ = 0;           // the archive on a server, held deny-all; 0 for none
    bool held_new_ = false;  // the hold made it
    std::string held_name_;  // its DOS name
    std::string held_copy_;  // where the archiver works on it
};

// The last part of a path (after "\", "/" or a drive's ":").
std::string LastPart(std::string_view path);

// Runs the host tool and gives its exit status; a tool that cannot be found
// or started is reported on standard error under our name, status 1. The
// archive (a host path) keeps what it gives others; one that the tool
// makes gives them no more than the first file added does.
int RunHostTool(std::string_view our_name, const std::string& tool, const std::vector<std::string>& args,
                const std::string& archive, const std::string& first_file);

}  // namespace archivers
