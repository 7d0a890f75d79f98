// What a kind of drive need not do itself.
#include "files/kinds.h"

#include <cerrno>

namespace host::files {

Result<std::size_t> File::CopyTo(File&, std::uint64_t, std::uint64_t, std::size_t) {
    return SysError("copy_file_range", EXDEV);
}

bool File::CanCopyTo(const File&) const { return false; }

Extent File::ExtentAt(std::uint64_t pos) {
    const std::uint64_t end = LengthAtOpen();
    return Extent{false, pos < end ? end - pos : 0};
}

bool File::IsNamedBy(const struct stat&) const { return false; }

}  // namespace host::files
