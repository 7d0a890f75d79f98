// The registry of the descriptors handed out here: what each open found
// (host/caches.h, the open registry).
#include <optional>
#include <unordered_map>

#include "host/share.h"
#include "share_internal.h"

namespace host::share {

std::unordered_map<int, OpenedFile>& Opened() {
    static std::unordered_map<int, OpenedFile> opened;
    return opened;
}

std::optional<OpenedFile> OpenedAs(int fd) {
    auto record = Opened().find(fd);
    if (record == Opened().end()) return std::nullopt;
    return record->second;
}

}  // namespace host::share
