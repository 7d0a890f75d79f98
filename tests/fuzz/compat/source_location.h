// std::source_location for clang 14 with libstdc++ 12 (Debian 12's pair):
// that libstdc++ only declares it when the compiler has
// __builtin_source_location, which clang gained in version 15. The fuzz
// build force-includes this header only when a probe compile shows the type
// missing, so the driver's failure places still build there; no ordinary
// build ever sees it.
#pragma once

#include <cstdint>

#if !__has_builtin(__builtin_source_location)
namespace std {

// constexpr rather than consteval: clang 14 rejects a consteval call as a
// default argument.
struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             std::uint_least32_t line = __builtin_LINE(),
                                             std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        source_location loc;
        loc.file_ = file;
        loc.function_ = function;
        loc.line_ = line;
        loc.column_ = column;
        return loc;
    }
    constexpr source_location() noexcept = default;
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
};

}  // namespace std
#endif
