// Whole runs of tarnweld in a scratch folder, with the recording
// interpreter as COMSPEC.
#pragma once

#include <string>
#include <vector>

#include "test_helpers.h"
#include "tool_run.h"

namespace tarnweld::testing {

using test_helpers::Bin;
using test_helpers::Today;

// The four lines of a configuration file, each ended by CR LF.
inline std::string ConfigLines(const std::string& backup_dir, const std::string& user_file,
                               const std::string& copy_name, const std::string& archiver) {
    return backup_dir + "\r\n" + user_file + "\r\n" + copy_name + "\r\n" + archiver + "\r\n";
}

// The command texts the recorder saw, in order; a run without arguments
// shows as "<none>", any first argument other than /C as "<bad>".
inline std::vector<std::string> RecordedCommands(const std::string& log) {
    std::vector<std::string> commands;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\x1e', start)) != std::string::npos; start = end + 1) {
        std::string record = log.substr(start, end - start);
        if (record.empty()) {
            commands.push_back("<none>");
        } else if (record.rfind("/C\x1f", 0) == 0) {
            commands.push_back(record.substr(3));
        } else {
            commands.push_back("<bad>");
        }
    }
    return commands;
}

}  // namespace tarnweld::testing
