// Running cmdshell and the stand-ins in a scratch folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "pty_harness.h"
#include "station.h"

namespace shelltest {

// Runs `cmdshell /C text`. DOS_DRIVES is cleared unless env sets it.
harness::ToolResult RunShell(const std::string& text, const std::vector<std::string>& env = {},
                             const std::string& cwd = "");

// Runs a program with DOS_DRIVES cleared unless env sets it.
harness::ToolResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                        const std::string& cwd = "");

// Runs `cmdshell /C text` in cwd with its standard input and output closed,
// as CI starts programs; gives the exit status.
int RunShellWithoutHandles(const std::string& text, const std::string& cwd);

// Puts a copy of the argument recorder at dir/rel.
void InstallRecorder(const harness::ScratchDir& dir, const std::string& rel);

// Another station holding a file open (holdfile, reading, denying nothing)
// until it is destroyed.
class Holder : public harness::Station {
public:
    explicit Holder(const std::string& host_path)
        : harness::Station(TARNWELD_BIN_DIR "/holdfile", {"r", "none", host_path}) {}
};

}  // namespace shelltest
