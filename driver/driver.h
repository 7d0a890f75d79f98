// The driver's run: start-up, then one of the two backup sequences.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "console.h"
#include "state.h"

namespace tarnweld {

// Start-up: banner, command tail, configuration, date, mode and archive
// command. Ends the driver through FailureStop when the configuration
// cannot be read.
void StartUp(Console& con, DriverState& s, const std::vector<std::string>& args);

// The two sequences; both end the driver.
[[noreturn]] void DatedCopySequence(Console& con, const DriverState& s);
[[noreturn]] void ArchiveSequence(Console& con, const DriverState& s);

// The configuration file in the current directory: its descriptor, or the
// failure number when it cannot be opened.
struct ConfigFile {
    int fd = -1;
    int failure = 0;
};
ConfigFile OpenConfigFile();
ByteSource ConfigFileSource(int fd);
void CloseConfigFile(int fd);

}  // namespace tarnweld
