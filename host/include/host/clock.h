// Time: the local date, the DOS timer tick count and a monotonic clock.
#pragma once

#include <cstdint>

namespace host::clock {

struct Date {
    int year;   // full year
    int month;  // 1-12
    int day;    // 1-31
};

Date LocalDate();

// 1/18.2065 s steps since local midnight, as the PC timer counts them.
std::int32_t TicksSinceMidnight();

// Monotonic time in ticks of 1/18.2065 s, for measuring waits across
// midnight.
std::int64_t MonotonicTicks();

// Monotonic time in nanoseconds: for pacing work against the display, and
// for the ages of what the host layer remembers (host/caches.h).
std::int64_t MonotonicNanoseconds();

}  // namespace host::clock
