// TEMPORARY: a host call the copy tool needs and host/process.h lacks yet.
// To be replaced by host::process support for ignoring a broken pipe.
#pragma once

namespace tesslan::host_gap {

// A reader that has gone away must not end the run: output that cannot be
// written is dropped, and the copy goes on.
void IgnoreBrokenPipe();

}  // namespace tesslan::host_gap
