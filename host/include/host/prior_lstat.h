// What a look at a host path (an lstat made a moment before) found, handed
// on so that the step that follows need not look again.
#pragma once

#include <sys/stat.h>

namespace host {

struct PriorLstat {
    enum class Seen { NotLooked, Missing, Present };
    Seen seen = Seen::NotLooked;
    int err = 0;        // the lstat's errno when Missing
    struct stat st {};  // the lstat's answer when Present
};

}  // namespace host
