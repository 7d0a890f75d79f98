// Small helpers every test program may use: where this build's programs
// are, today's date name, upper case, file times, whole files and folder
// listings. Each test program gets this folder on its include path from
// tarnweld_add_gtest().
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace test_helpers {

// The path of a program of this build (build/bin/NAME).
inline std::string Bin(const std::string& name) { return std::string(TARNWELD_BIN_DIR) + "/" + name; }

// The path of a program that people do not call, in the stand-ins' folder
// (build/libexec/tarnweld/NAME): cmdshell, pkzip, arj.
inline std::string Libexec(const std::string& name) { return std::string(TARNWELD_LIBEXEC_DIR) + "/" + name; }

// The local date seconds_ago seconds back as mm-dd-yy, the name of that
// day's backup, worked out here rather than by the driver.
inline std::string DayName(std::time_t seconds_ago) {
    const std::time_t when = std::time(nullptr) - seconds_ago;
    std::tm local{};
    localtime_r(&when, &local);
    char text[16];
    std::strftime(text, sizeof text, "%m-%d-%y", &local);
    return text;
}

inline std::string Today() { return DayName(0); }

// ASCII letters only, as the programs show names.
inline std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

// A file's modification time; zero when it cannot be read.
inline struct timespec ModTime(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return st.st_mtim;
}

inline bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

inline bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A whole file; empty when it cannot be read.
inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The names in a folder, in byte order; none when it cannot be read.
inline std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// How often part stands in text, overlaps counted.
inline std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace test_helpers
