// The DOS_DRIVES table on arbitrary text. Only the table is looked at: the
// directories it names may be real system ones, so no path is resolved.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "host/drives.h"

namespace {

std::string WorkingDirectory() {
    char buf[PATH_MAX + 1];
    return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

bool Holds(const std::string& root, const std::string& dir) {
    return root == "/" ||
           (dir.compare(0, root.size(), root) == 0 && (dir.size() == root.size() || dir[root.size()] == '/'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    // Handed in, not through setenv: glibc keeps every value ever set, and a
    // long run would end at the fuzzer's memory limit. The table ends at the
    // first NUL, as the variable's value does.
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    host::drives::ReloadFrom(input);
    const std::string text(input.substr(0, input.find('\0')));

    const std::string cwd = WorkingDirectory();
    std::size_t mapped = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string root = host::drives::DriveRoot(letter);
        const char lower = static_cast<char>(letter - 'A' + 'a');
        Check(host::drives::DriveRoot(lower) == root);
        if (root.empty()) {
            Check(letter != 'C');
            continue;
        }
        ++mapped;
        // Absolute (a host directory or a folder on a server), one form,
        // and a whole entry: no separator of the list.
        Check(root[0] == '/' || root.rfind("smb://", 0) == 0);
        Check(root == "/" || root.back() != '/');
        Check(root.find(';') == std::string::npos);
        // Every directory named comes from the text, except C's default.
        Check(text.find(root) != std::string::npos || (letter == 'C' && root == "/"));
    }
    Check(mapped >= 1);
    for (char other : {'@', '[', '`', '{', '0', ';', '=', '\0'}) Check(host::drives::DriveRoot(other).empty());

    const char current = host::drives::CurrentDrive();
    Check(current >= 'A' && current <= 'Z');
    const std::string current_root = host::drives::DriveRoot(current);
    Check(!current_root.empty());
    // The current drive holds the working directory unless none does.
    if (!cwd.empty() && !Holds(current_root, cwd)) {
        Check(current == 'C');
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            const std::string root = host::drives::DriveRoot(letter);
            Check(root.empty() || !Holds(root, cwd));
        }
    }
    return 0;
}
