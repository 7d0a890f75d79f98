// The invariant check of the fuzz targets: names the broken condition
// before aborting, so that a finding explains itself.
#pragma once

#include <cstdio>
#include <cstdlib>

#define Check(condition)                                                                       \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
