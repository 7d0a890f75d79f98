// The handle table (handles.h). The host layer is single-threaded (see
// host/caches.h), so nothing guards it.
#include "files/handles.h"

#include <unordered_map>

namespace host::files::handles {
namespace {

std::unordered_map<int, Handle>& Table() {
    static std::unordered_map<int, Handle> table;
    return table;
}

}  // namespace

int Add(std::unique_ptr<File> file) {
    const int fd = file->Number();
    Table()[fd] = Handle{std::move(file), 0};
    return fd;
}

Handle* Find(int fd) {
    auto it = Table().find(fd);
    return it == Table().end() ? nullptr : &it->second;
}

std::unique_ptr<File> Take(int fd) {
    auto it = Table().find(fd);
    if (it == Table().end()) return nullptr;
    std::unique_ptr<File> file = std::move(it->second.file);
    Table().erase(it);
    return file;
}

}  // namespace host::files::handles
