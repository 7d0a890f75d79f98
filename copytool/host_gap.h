// TEMPORARY: a host call the copy tool needs and host/process.h lacks.
// To be replaced by a host service that reads one byte from a pipe or file
// on standard input without waiting.
#pragma once

#include <string>

namespace tesslan::host_gap {

// One byte from standard input when one is waiting; "" when none is, at end
// of input, or without a standard input.
std::string ReadWaitingStdinByte();

}  // namespace tesslan::host_gap
