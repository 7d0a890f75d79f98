// Run-time failures: their numbers and the place a failing step was called.
#pragma once

#include <cstdint>
#include <string_view>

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

// The build names every source file under the source tree (see the top
// CMakeLists.txt): a place must not hang on the build folder, the
// compiler's spelling of the file or a -ffile-prefix-map, as __FILE__ does.
#ifndef TARNWELD_SOURCE_NAME
#error "TARNWELD_SOURCE_NAME: the build names each source file"
#endif

// Shown as HHHH:HHHH in the failure report: the source file as the
// segment and the line as the offset, so every call site that can fail is
// told apart.
struct Place {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    // As a default argument, the place of the caller: the macro names the
    // file that is compiled, the builtin takes the call site's line (and
    // needs no std::source_location, which clang 14 on libstdc++ 12 lacks).
    static Place Here(std::string_view file = TARNWELD_SOURCE_NAME, std::uint32_t line = __builtin_LINE()) {
        return Of(file, line);
    }
    // The file is hashed as named under the source tree, so a place is the
    // same whatever folder or machine the program was built on.
    static Place Of(std::string_view file, std::uint32_t line);
};

}  // namespace tarnweld
