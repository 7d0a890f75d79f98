// The registry of the descriptors handed out here: what each open found
// (host/caches.h, the open registry).
#include <optional>
#include <unordered_map>

#include "host/share.h"
#include "files/local/share_internal.h"

namespace host::share {

std::unordered_map<int, OpenRecord>& OpenRecords() {
    static std::unordered_map<int, OpenRecord> records;
    return records;
}

std::optional<OpenRecord> RecordOf(int fd) {
    auto record = OpenRecords().find(fd);
    if (record == OpenRecords().end()) return std::nullopt;
    return record->second;
}

}  // namespace host::share
