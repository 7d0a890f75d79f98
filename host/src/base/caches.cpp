/*
 * Reads TARNWELD_CACHES once, at the first call; unset, empty or "OFF" all leave the caches on.
 */
#include "host/caches.h"

#include <cstdlib>
#include <string_view>

namespace host::caches {

bool On() {
    static const bool on = [] {
        const char* value = std::getenv("TARNWELD_CACHES");
        return value == nullptr || std::string_view(value) != "off";
    }();
    return on;
}

}  // namespace host::caches
