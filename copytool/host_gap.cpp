// TEMPORARY: see host_gap.h. It goes through the host's system-call table so
// that it stays in the host's seam until host/ offers the call itself.
#include "host_gap.h"

#include "host/sys.h"

namespace tesslan::host_gap {

std::string ReadWaitingStdinByte() {
    struct pollfd waiting = {0, POLLIN, 0};
    if (host::Sys().poll(&waiting, 1, 0) != 1 || (waiting.revents & (POLLIN | POLLHUP)) == 0)
        return "";
    char byte = 0;
    if (host::Sys().read(0, &byte, 1) != 1)
        return "";
    return std::string(1, byte);
}

}  // namespace tesslan::host_gap
