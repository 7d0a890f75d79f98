// The configuration file on the host.
#include <string>

#include "driver.h"
#include "host/dosfs.h"

namespace tarnweld {

namespace {

constexpr const char* kConfigName = "tarnweld.cfg";
constexpr std::size_t kReadSize = 8192;

}  // namespace

// The name is looked up as DOS would: exactly first, else the first entry
// in byte order that matches it without regard to case.
ConfigFile OpenConfigFile() {
    ConfigFile file;
    host::Result<int> opened = host::dosfs::Open(kConfigName, host::dosfs::Access::Read, host::dosfs::Share::Compat);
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
void CloseConfigFile(int fd) { (void)host::dosfs::Close(fd); }

}  // namespace tarnweld
