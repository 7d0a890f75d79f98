// What a look at a host path (an lstat made a moment before) found, handed
// on so that the step that follows need not look again.
#pragma once

#include <sys/stat.h>

namespace host {

struct PriorLstat {
    // Listed: not looked at, but a folder's listing gave it as a regular
    // file a moment ago.
    enum class Seen { NotLooked, Missing, Present, Listed };
    Seen seen = Seen::NotLooked;
    int err = 0;        // the lstat's errno when Missing
    struct stat st {};  // the lstat's answer when Present
};

}  // namespace host
