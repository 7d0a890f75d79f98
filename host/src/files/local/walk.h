// The walk of a resolved DOS path through the folders of this host: each
// part found exactly or in another case (drives.h), with what the last
// look found handed on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/drives.h"

namespace host::drives {

// The parts of a name during its translation: views into the drive table
// and into the DOS name, which both outlive it.
using Parts = std::vector<std::string_view>;

// The host path the parts name below floor (a host path).
HostPath WalkTo(const std::string& floor, const Parts& parts, Expect expect, NameCase last);

}  // namespace host::drives
