// The interpreter's messages: standard output, DOS line ends.
#pragma once

#include <string>
#include <string_view>

#include "host/process.h"

namespace cmdshell {

inline void Say(std::string_view text) { host::process::WriteAll(1, std::string(text) + "\r\n"); }

}  // namespace cmdshell
