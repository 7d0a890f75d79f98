// The functions of libsmbclient that the SMB layer calls, looked up when a
// drive on a server is first used (dlopen). Linked in, the library and the
// hundred Samba libraries it needs would cost every start of every program
// about 30 ms, more than a small copy takes, also for the many runs that
// never reach a server. Like the system-call table (host/sys.h), tests may
// replace an entry to make a chosen call fail.
#pragma once

#include <libsmbclient.h>

#include "host/result.h"

namespace host::smb {

// Each entry is the library's function of the same name.
struct Library {
#define TARNWELD_SMBC_FUNCTIONS(X)           \
    X(smbc_new_context)                      \
    X(smbc_init_context)                     \
    X(smbc_free_context)                     \
    X(smbc_setLogCallback)                   \
    X(smbc_setDebug)                         \
    X(smbc_setConfiguration)                 \
    X(smbc_setOptionProtocols)               \
    X(smbc_setTimeout)                       \
    X(smbc_setOptionNoAutoAnonymousLogin)    \
    X(smbc_setOptionUrlEncodeReaddirEntries) \
    X(smbc_setOptionFullTimeNames)           \
    X(smbc_setOptionOneSharePerServer)       \
    X(smbc_setOptionUseKerberos)             \
    X(smbc_setOptionFallbackAfterKerberos)   \
    X(smbc_setOptionUseCCache)               \
    X(smbc_setFunctionAuthDataWithContext)   \
    X(smbc_setUser)                          \
    X(smbc_setWorkgroup)                     \
    X(smbc_setOptionOpenShareMode)           \
    X(smbc_getFunctionOpen)                  \
    X(smbc_getFunctionClose)                 \
    X(smbc_getFunctionRead)                  \
    X(smbc_getFunctionWrite)                 \
    X(smbc_getFunctionLseek)                 \
    X(smbc_getFunctionFtruncate)             \
    X(smbc_getFunctionStat)                  \
    X(smbc_getFunctionFstat)                 \
    X(smbc_getFunctionStatVFS)               \
    X(smbc_getFunctionFstatVFS)              \
    X(smbc_getFunctionUnlink)                \
    X(smbc_getFunctionUtimes)                \
    X(smbc_getFunctionOpendir)               \
    X(smbc_getFunctionReaddir)               \
    X(smbc_getFunctionClosedir)              \
    X(smbc_getFunctionSplice)                \
    X(smbc_getFunctionPurgeCachedServers)    \
    X(smbc_getFunctionGetCachedServer)       \
    X(smbc_getFunctionRemoveCachedServer)    \
    X(smbc_getFunctionRemoveUnusedServer)
#define TARNWELD_SMBC_ENTRY(name) decltype(&::name) name = nullptr;
    TARNWELD_SMBC_FUNCTIONS(TARNWELD_SMBC_ENTRY)
#undef TARNWELD_SMBC_ENTRY
};

// The library, loaded on first call. Without it (the package libsmbclient
// is not installed) every call on a server fails with dos 53, as a network
// that cannot be reached.
Result<Library*> Load();

// The table once loaded (Load succeeded); for the wrappers.
Library& Lib();

}  // namespace host::smb
