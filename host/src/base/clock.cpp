/*
 * Reads the wall clock and the monotonic clock through Sys() and turns them into a local date, PC
 * timer ticks or nanoseconds. Wall-clock results jump when the clock is set, so intervals need the
 * monotonic ones.
 */
#include "host/clock.h"

#include <cmath>
#include <ctime>

#include "host/sys.h"

namespace host::clock {
namespace {

// The PC timer runs at 1193180 / 65536 Hz.
constexpr double kTicksPerSecond = 18.2065;

timespec Now(clockid_t which) {
    timespec now{};
    Sys().clock_gettime(which, &now);
    return now;
}

std::tm LocalTime(time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

}  // namespace

Date LocalDate() {
    std::tm local = LocalTime(Now(CLOCK_REALTIME).tv_sec);
    // tm_year counts from 1900 and tm_mon from 0: 99 and 11 give 1999 and 12.
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::int32_t TicksSinceMidnight() {
    timespec now = Now(CLOCK_REALTIME);
    std::tm local = LocalTime(now.tv_sec);
    double seconds =
        local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(now.tv_nsec) / 1e9;
    // At 01:00:00 this is 3600 * 18.2065 = 65543.4, so 65543.
    return static_cast<std::int32_t>(std::floor(seconds * kTicksPerSecond));
}

std::int64_t MonotonicTicks() {
    timespec now = Now(CLOCK_MONOTONIC);
    double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    return static_cast<std::int64_t>(std::floor(seconds * kTicksPerSecond));
}

std::int64_t MonotonicNanoseconds() {
    timespec now = Now(CLOCK_MONOTONIC);
    // Integers throughout: a double would round large values.
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace host::clock
