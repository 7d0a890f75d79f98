// The configuration file on the host.
#include <string>

#include "driver.h"
#include "host/dosfs.h"
#include "host/drives.h"
#include "host/share.h"

namespace tarnweld {

namespace {

constexpr const char* kConfigName = "tarnweld.cfg";
constexpr std::size_t kReadSize = 8192;

}  // namespace

// The name is looked up as DOS would: exactly first, else the first entry
// in byte order that matches it without regard to case.
ConfigFile OpenConfigFile() {
    ConfigFile file;
    host::Result<host::drives::HostPath> where = host::drives::ToHost(kConfigName);
    if (!where.ok()) {
        file.failure = OpenFailure(where.error);
        return file;
    }
    if (!where.value.parent_exists) {
        file.failure = kPathNotFound;
        return file;
    }
    host::Result<int> opened =
        host::share::OpenShared(where.value.path, host::share::Access::Read, host::share::Share::Compat);
    if (!opened.ok()) {
        file.failure = OpenFailure(opened.error);
        return file;
    }
    file.fd = opened.value;
    return file;
}

ByteSource ConfigFileSource(int fd) {
    return [fd](std::string& chunk) {
        chunk.resize(kReadSize);
        host::Result<std::size_t> got = host::dosfs::Read(fd, chunk.data(), chunk.size());
        if (!got.ok()) {
            chunk.clear();
            return ReadFailure(got.error);
        }
        chunk.resize(got.value);
        return 0;
    };
}

// Through the DOS file layer, which read it and keeps its position.
void CloseConfigFile(int fd) { host::dosfs::Close(fd); }

}  // namespace tarnweld
