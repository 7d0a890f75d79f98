// The one libsmbclient context of the process.
//
// Made on first use with the new-style context API: SMB2 at least, signing
// as the server asks, no anonymous login after a refused one, names in
// readdir entries not encoded. With TARNWELD_SMB_CREDENTIALS set, the file
// it names gives user, password and domain each time the library connects
// (so the password stays in memory only while a connection is made, and an
// edited file counts from the next connection; the user it held when the
// context was made is the one the library looks up connections by), and
// Kerberos is off;
// without it, the library's own defaults apply: a Kerberos ticket if there
// is one, else the login user. The password goes nowhere but into the
// library's buffer: never printed, logged, into a command line or into an
// environment.
//
// The library logs through a callback of ours and nowhere else: it must
// never write to the terminal or standard output. While it sets itself up
// (before a callback can be given) standard output points at /dev/null.
// What the host's smb.conf or ~/.smb/smb.conf say about protocols,
// signing, encryption and authentication is put back to the defaults by a
// configuration of our own loaded over them.
//
// How a lock conflict is told from other EINVALs: the library maps the
// server's NT status to an errno with cli_status_to_errno(), which logs
// "cli_status_to_errno: 0x<status> -> <errno>" at debug level 3, in the
// calling thread, just before the call returns. The callback keeps the
// last status it saw; each wrapper forgets it before its call and reads it
// after a failure. STATUS_FILE_LOCK_CONFLICT has no errno of its own
// (EINVAL, like any status the map lacks), but its status does. The
// library's write (in 4.17) maps without that report: a failed write is
// followed by a read of the same range on the same handle, which reports
// the lock if the range is locked exclusively; a read that succeeds on a
// handle still alive leaves a lock (a shared one, which stops writes only)
// as what refused the write (files.cpp).
//
// Timeouts, measured against Samba 4.17 on the loopback address: the
// library waits 20 s by default for any answer (smbc_new_context) and
// applies its timeout per connection, when it connects; a TCP connect that
// nobody answers gives up after 5 s whatever the timeout. The server waits
// 35 s for a client to answer an oplock break before it answers another
// client's open of that file. A killed server ends every call at once (the
// connection resets). A SIGSTOPped one makes a read wait one timeout, the
// close after it two, the next call one more (TCP connects, the protocol
// negotiation waits). Every call must end within 30 s, so the timeout is
// 12 s, and an open cannot wait out a break: see files.cpp for what an
// open that times out gives.
#include "files/smb/session.h"
#include "files/smb/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/sys.h"

namespace host::smb::detail {
namespace {

constexpr int kTimeoutMs = 12000;
constexpr int kStatusDebugLevel = 3;  // the level of cli_status_to_errno's report
constexpr const char* kCredentialsVariable = "TARNWELD_SMB_CREDENTIALS";

// Laid over the host's smb.conf and ~/.smb/smb.conf: the built-in
// defaults of what decides whether and how we log in, and never an
// authentication that would send the password in the clear.
constexpr const char* kPinnedConfig =
    "[global]\n"
    "client min protocol = SMB2_02\n"
    "client max protocol = SMB3\n"
    "client signing = default\n"
    "client ipc signing = default\n"
    "client smb encrypt = default\n"
    "client lanman auth = no\n"
    "client plaintext auth = no\n"
    "client ntlmv2 auth = yes\n"
    "client use spnego = yes\n"
    "workgroup = WORKGROUP\n";

struct Session {
    SMBCCTX* ctx = nullptr;
    bool with_file = false;  // TARNWELD_SMB_CREDENTIALS was set when the context was made
    int timeout_ms = kTimeoutMs;
    std::uint32_t status = 0;                    // the last NT status the library reported mapping
    bool reached = false;                        // it began to connect to an address of a server
    bool login_failed = false;                   // it reported a refused login
    bool connecting = false;                     // the library asked for credentials: it set out to connect
    std::string server, share, workgroup, user;  // the connection it set out to make
    Error credentials_failure{};                 // why the credentials file could not be read
    std::string aimed;                           // the server the current call goes to (Aim)
    std::map<std::string, Error> silent;         // servers that stopped answering, with the failure then
};

Session& State() {
    static Session session;
    return session;
}

// Besides the status, two steps of a connection are read from the log
// (level 3 too): "Connecting to <address> at port <n>" once a name has
// resolved, and "... login failed ..." when the session setup was
// refused. Without them a failed connection counts as one that reached
// no server, the nearer fault.
void OnLog(void*, int, const char* msg) {
    static constexpr const char kMark[] = "cli_status_to_errno: 0x";
    if (msg == nullptr) return;
    Session& s = State();
    if (const char* at = std::strstr(msg, kMark)) {
        s.status = static_cast<std::uint32_t>(std::strtoul(at + sizeof kMark - 1, nullptr, 16));
    } else if (std::strncmp(msg, "Connecting to ", 14) == 0) {
        s.reached = true;
    } else if (std::strstr(msg, "login failed") != nullptr) {
        s.login_failed = true;
    }
}

void CopyInto(char* buf, int len, const std::string& value) {
    if (len <= 0) return;
    // XXX: the library's buffers hold 255 bytes; a longer value is cut.
    const std::size_t n = std::min(value.size(), static_cast<std::size_t>(len - 1));
    std::memcpy(buf, value.data(), n);
    buf[n] = '\0';
}

// The library asks for credentials when it has no connection for server
// and share; what is left in the buffers names the connection it makes.
void OnAuth(SMBCCTX*, const char* server, const char* share, char* workgroup, int workgroup_len, char* user,
            int user_len, char* password, int password_len) {
    Session& s = State();
    s.connecting = true;
    if (s.with_file) {
        const char* path = std::getenv(kCredentialsVariable);
        Result<Credentials> read = ReadCredentials(path != nullptr ? path : "");
        if (read.ok()) {
            CopyInto(user, user_len, read.value.user);
            CopyInto(password, password_len, read.value.password);
            if (!read.value.domain.empty()) CopyInto(workgroup, workgroup_len, read.value.domain);
            std::fill(read.value.password.begin(), read.value.password.end(), '\0');
        } else {
            s.credentials_failure = read.error;
            CopyInto(password, password_len, "");
        }
    }
    s.server = server;
    s.share = share;
    s.workgroup = workgroup;
    s.user = user;
}

// Standard output points at /dev/null while the library loads its
// configuration and sets up its logging to standard output, before it
// can be told to log through the callback.
SMBCCTX* NewContextQuietly() {
    const int saved = Sys().fcntl_int(1, F_DUPFD_CLOEXEC, 3);
    const int null = Sys().open("/dev/null", O_WRONLY | O_CLOEXEC, 0);
    if (null >= 0) Sys().dup2(null, 1);
    SMBCCTX* ctx = Lib().smbc_new_context();
    const int err = errno;
    if (saved >= 0) {
        Sys().dup2(saved, 1);
        Sys().close(saved);
    } else if (null >= 0) {
        Sys().close(1);  // it was closed before
    }
    if (null >= 0) Sys().close(null);
    errno = err;
    return ctx;
}

// The pinned configuration, from an unnamed file that goes with its
// descriptor.
void LoadPinnedConfig(SMBCCTX* ctx) {
    const int fd = Sys().open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return;  // XXX: without O_TMPFILE the host's configuration stands
    const std::size_t len = std::strlen(kPinnedConfig);
    if (Sys().write(fd, kPinnedConfig, len) == static_cast<ssize_t>(len))
        (void)Lib().smbc_setConfiguration(ctx, ("/proc/self/fd/" + std::to_string(fd)).c_str());
    Sys().close(fd);
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
    return s;
}

bool Unreachable(int err) {
    switch (err) {
    case ECONNREFUSED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE: return true;
    default: return false;
    }
}

bool ConnectionLost(int err, std::uint32_t status) {
    switch (status) {
    case kNtIoTimeout:
    case kNtNetworkNameDeleted:
    case kNtInvalidNetworkResponse:
    case kNtConnectionDisconnected:
    case kNtConnectionReset:
    case kNtConnectionAborted:
    case kNtUserSessionDeleted:
    case kNtNetworkSessionExpired:
    case kNtFileClosed: return true;
    default: break;
    }
    switch (err) {
    case ECONNABORTED:
    case ECONNRESET:
    case ENETRESET:
    case ESHUTDOWN:
    case EPIPE:
    case ENOTCONN:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH: return true;
    default: return false;
    }
}

}  // namespace

std::string Decoded(std::string_view part) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '%' && i + 2 < part.size() + 0 && hex(part[i + 1]) >= 0 && hex(part[i + 2]) >= 0) {
            out += static_cast<char>(hex(part[i + 1]) * 16 + hex(part[i + 2]));
            i += 2;
        } else {
            out += part[i];
        }
    }
    return out;
}

Result<SMBCCTX*> Context() {
    Session& s = State();
    if (s.ctx != nullptr) return Result<SMBCCTX*>::Ok(s.ctx);
    const Result<Library*> library = Load();
    if (!library.ok()) return library.error;
    const char* path = std::getenv(kCredentialsVariable);
    const bool with_file = path != nullptr && *path != '\0';
    Credentials creds;
    if (with_file) {
        // A file that cannot be read is said now rather than as a refused login.
        Result<Credentials> read = ReadCredentials(path);
        if (!read.ok()) return read.error;
        creds = std::move(read.value);
        std::fill(creds.password.begin(), creds.password.end(), '\0');
    }
    SMBCCTX* ctx = NewContextQuietly();
    if (ctx == nullptr) return SysError("smbc_new_context", errno);
    Lib().smbc_setLogCallback(ctx, nullptr, OnLog);
    Lib().smbc_setDebug(ctx, kStatusDebugLevel);
    LoadPinnedConfig(ctx);
    Lib().smbc_setOptionProtocols(ctx, "SMB2_02", "SMB3");
    Lib().smbc_setTimeout(ctx, s.timeout_ms);
    Lib().smbc_setOptionNoAutoAnonymousLogin(ctx, true);
    Lib().smbc_setOptionUrlEncodeReaddirEntries(ctx, false);
    Lib().smbc_setOptionFullTimeNames(ctx, false);
    Lib().smbc_setOptionOneSharePerServer(ctx, false);
    Lib().smbc_setOptionUseKerberos(ctx, !with_file);
    Lib().smbc_setOptionFallbackAfterKerberos(ctx, !with_file);
    Lib().smbc_setOptionUseCCache(ctx, !with_file);
    Lib().smbc_setFunctionAuthDataWithContext(ctx, OnAuth);
    // The library looks for a connection under the context's user and
    // workgroup before it asks for credentials: with the file's, a call on
    // a live connection reads no file.
    if (!creds.user.empty()) Lib().smbc_setUser(ctx, creds.user.c_str());
    if (!creds.domain.empty()) Lib().smbc_setWorkgroup(ctx, creds.domain.c_str());
    if (Lib().smbc_init_context(ctx) == nullptr) {
        const int err = errno;
        Lib().smbc_free_context(ctx, 1);
        return SysError("smbc_init_context", err);
    }
    s.with_file = with_file;
    s.ctx = ctx;
    return Result<SMBCCTX*>::Ok(ctx);
}

int TimeoutMs() { return State().timeout_ms; }

void SetTimeoutMs(int ms) {
    State().timeout_ms = ms;
    if (State().ctx != nullptr) Lib().smbc_setTimeout(State().ctx, ms);
}

void DropIdleConnections() {
    if (State().ctx != nullptr) (void)Lib().smbc_getFunctionPurgeCachedServers(State().ctx)(State().ctx);
}

// The library's cache knows a connection by server (without the port),
// share (decoded), workgroup and user.
void RetireConnection(SMBCCTX* ctx, const std::string& url) {
    constexpr std::string_view kScheme = "smb://";
    std::string_view rest(url);
    if (rest.substr(0, kScheme.size()) != kScheme) return;
    rest.remove_prefix(kScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return;
    std::string server(rest.substr(0, slash));
    if (server.find(']') == std::string::npos || server.rfind(':') > server.find(']'))
        server = server.substr(0, server.rfind(':'));
    rest.remove_prefix(slash + 1);
    const std::string share = Decoded(rest.substr(0, rest.find('/')));
    Session& s = State();
    SMBCSRV* srv = Lib().smbc_getFunctionGetCachedServer(ctx)(ctx, server.c_str(), share.c_str(), s.workgroup.c_str(),
                                                              s.user.c_str());
    if (srv == nullptr) return;
    if (Lib().smbc_getFunctionRemoveUnusedServer(ctx)(ctx, srv) != 0)
        (void)Lib().smbc_getFunctionRemoveCachedServer(ctx)(ctx, srv);
}

Call::Call(const char* name) : name_(name) {
    Session& s = State();
    s.status = 0;
    s.reached = false;
    s.login_failed = false;
    s.connecting = false;
    s.credentials_failure = Error{};
}

std::uint32_t Call::Status() const { return State().status; }

Error Call::Failed(int err) const {
    Session& s = State();
    if (s.credentials_failure.call != nullptr) return s.credentials_failure;
    Phase phase = Phase::Operation;
    // A connection the library set out to make and did not keep failed.
    if (s.connecting && s.ctx != nullptr &&
        Lib().smbc_getFunctionGetCachedServer(s.ctx)(s.ctx, s.server.c_str(), s.share.c_str(), s.workgroup.c_str(),
                                                     s.user.c_str()) == nullptr)
        phase = s.login_failed ? Phase::Login : s.reached ? Phase::Session : Phase::Connect;
    const Error failed = Classify(name_, err, s.status, phase);
    const bool timed_out = err == ETIMEDOUT || s.status == kNtIoTimeout;
    if (timed_out && !s.aimed.empty() && (phase != Phase::Operation || std::strcmp(name_, "smbc_open") != 0))
        s.silent.emplace(s.aimed, failed);
    return failed;
}

Status Aim(const std::string& server) {
    Session& s = State();
    s.aimed = server;
    const auto gone = s.silent.find(server);
    if (gone != s.silent.end()) return gone->second;
    return Status::Ok();
}

Error Classify(const char* call, int err, std::uint32_t status, Phase phase) {
    if (phase != Phase::Operation) {
        // A refused login is EACCES (LOGON_FAILURE) or EPERM, or EINVAL for
        // a status the library's map lacks (a Kerberos login without a
        // ticket); a tree connect the share refuses is EACCES too. A
        // missing share is BAD_NETWORK_NAME, ENOENT. A name that does not
        // resolve is EINVAL before any address was tried.
        if (err == EPERM || err == EACCES || phase == Phase::Login)
            return Error{"smb login", err, kDosNetworkAccessDenied};
        if (err == ENOENT) return Error{"smb share", err, kDosUnexpectedNetworkError};
        if (Unreachable(err) || (err == EINVAL && phase == Phase::Connect))
            return Error{"smb connect", err, kDosBadNetworkPath};
        return Error{"smb connect", err, kDosUnexpectedNetworkError};
    }
    if (status == kNtSharingViolation || (status == 0 && err == EBUSY))
        return Error{call, err, kDosAccessDenied, Refusal::Sharing};
    if (status == kNtFileLockConflict || status == kNtLockNotGranted)
        return Error{call, err, kDosAccessDenied, Refusal::Lock};
    if (ConnectionLost(err, status)) return Error{call, err, kDosNetworkConnectionLost};
    if (err == EISDIR) return Error{call, err, kDosAccessDenied, Refusal::NotRegular};
    // The library maps a missing folder on the way to ENOENT, as a missing
    // file, and a name SMB cannot carry to EINVAL; DOS says 3 for both.
    if (status == kNtObjectPathNotFound || status == kNtObjectNameInvalid) return Error{call, err, kDosPathNotFound};
    const int dos = DosCodeForErrno(err);
    // Whatever the server said that has no meaning for a file.
    if (dos == kDosGeneralFailure) return Error{call, err, kDosUnexpectedNetworkError};
    return Error{call, err, dos};
}

Credentials ParseCredentials(std::string_view text) {
    Credentials creds;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = Trim(line.substr(0, eq));
        if (name.empty() || name.front() == '#') continue;
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && Blank(value.front())) value.remove_prefix(1);
        // A password keeps its trailing blanks, as smbclient -A keeps them.
        if (name == "username") creds.user = Trim(value);
        if (name == "password") creds.password = value;
        if (name == "domain") creds.domain = Trim(value);
    }
    return creds;
}

Result<Credentials> ReadCredentials(const std::string& path) {
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) return Error{"credentials", errno, kDosNetworkAccessDenied};
    struct stat st {};
    Error refused{};
    if (Sys().fstat(fd, &st) != 0) {
        refused = Error{"credentials", errno, kDosNetworkAccessDenied};
    } else if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        refused = Error{"credentials", EACCES, kDosNetworkAccessDenied};
    }
    std::string text;
    char buf[4096];
    for (ssize_t got; refused.call == nullptr && (got = Sys().read(fd, buf, sizeof buf)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            refused = Error{"credentials", errno, kDosNetworkAccessDenied};
            break;
        }
        text.append(buf, static_cast<std::size_t>(got));
    }
    Sys().close(fd);
    if (refused.call != nullptr) return refused;
    return Result<Credentials>::Ok(ParseCredentials(text));
}

}  // namespace host::smb::detail
