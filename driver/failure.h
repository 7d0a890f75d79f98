// Run-time failures: their numbers and the place a failing step was called.
#pragma once

#include <cstdint>
#include <source_location>

namespace tarnweld {

enum FailureNumber : int {
    kIllegalFunctionCall = 5,
    kOutOfMemory = 7,
    kFileNotFound = 53,
    kDeviceIoError = 57,
    kInputPastEnd = 62,
    kPermissionDenied = 70,
    kPathFileAccessError = 75,
    kPathNotFound = 76,
};

// Shown as HHHH:HHHH in the failure report.
struct Place {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    static Place Of(const std::source_location& loc);
};

}  // namespace tarnweld
