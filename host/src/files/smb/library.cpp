// Looking up libsmbclient (library.h).
#include "files/smb/library.h"

#include <dlfcn.h>

#include <cerrno>

namespace host::smb {
namespace {

constexpr const char* kSoname = "libsmbclient.so.0";

Library& Table() {
    static Library table;
    return table;
}

// Looked up once; a library that is not there is not looked for again.
Result<Library*> LoadOnce() {
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return Error{"dlopen libsmbclient.so.0", ENOENT, kDosBadNetworkPath};
    Library& table = Table();
#define TARNWELD_SMBC_LOOKUP(name)                                          \
    table.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    if (table.name == nullptr) return Error{"dlsym " #name, ENOSYS, kDosBadNetworkPath};
    TARNWELD_SMBC_FUNCTIONS(TARNWELD_SMBC_LOOKUP)
#undef TARNWELD_SMBC_LOOKUP
    return Result<Library*>::Ok(&table);
}

}  // namespace

Result<Library*> Load() {
    static const Result<Library*> loaded = LoadOnce();
    return loaded;
}

Library& Lib() { return Table(); }

}  // namespace host::smb
