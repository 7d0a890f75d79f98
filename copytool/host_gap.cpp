// TEMPORARY: see host_gap.h.
#include "host_gap.h"

#include <csignal>

namespace tesslan::host_gap {

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace tesslan::host_gap
