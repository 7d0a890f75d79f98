// The file services on an SMB share: one libsmbclient call each, through
// the process's context (session.cpp), with the errno and NT status of a
// failure turned into the Error the header describes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/smb/library.h"
#include "files/smb/session.h"
#include "files/smb/smb.h"

namespace host::smb {
namespace {

using detail::Call;
using detail::Context;

// The library's DOS mode would give .EXE, .COM, .DLL and .SYM names
// deny-none in compatibility mode: compatibility mode is mapped here.
smbc_share_mode ServerMode(dosfs::Access access, dosfs::Share mode) {
    switch (mode) {
    case dosfs::Share::Compat:
        return access == dosfs::Access::Read ? SMBC_SHAREMODE_DENY_WRITE : SMBC_SHAREMODE_DENY_ALL;
    case dosfs::Share::DenyAll: return SMBC_SHAREMODE_DENY_ALL;
    case dosfs::Share::DenyWrite: return SMBC_SHAREMODE_DENY_WRITE;
    case dosfs::Share::DenyRead: return SMBC_SHAREMODE_DENY_READ;
    case dosfs::Share::DenyNone: return SMBC_SHAREMODE_DENY_NONE;
    }
    return SMBC_SHAREMODE_DENY_ALL;
}

int OpenFlags(dosfs::Access access) {
    switch (access) {
    case dosfs::Access::Read: return O_RDONLY;
    case dosfs::Access::Write: return O_WRONLY;
    case dosfs::Access::ReadWrite: return O_RDWR;
    }
    return O_RDONLY;
}

// smb://server[:port]/share, the part of url that names its share.
std::string ShareOf(const std::string& url) {
    constexpr std::string_view kScheme = "smb://";
    std::size_t at = url.find('/', kScheme.size());
    if (at == std::string::npos) return url;
    at = url.find('/', at + 1);
    return at == std::string::npos ? url : url.substr(0, at);
}

Info InfoOf(const struct stat& st) {
    Info info;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modified = st.st_mtim;
    info.kind = S_ISDIR(st.st_mode) ? Kind::Directory : S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
    return info;
}

Status Seek(SMBCCTX* ctx, File file, std::uint64_t pos) {
    Call call("smbc_lseek");
    if (Lib().smbc_getFunctionLseek(ctx)(ctx, file, static_cast<off_t>(pos), SEEK_SET) < 0) return call.Failed(errno);
    return Status::Ok();
}

// An open the server held back for all of the timeout. The server waits
// 35 s for a client that holds an oplock to answer its break before it
// answers another's open of the file, longer than any call may take here:
// when the server still answers, the file is in use by that client
// (Refusal::Lease, as a lease keeps a local open out); when it does not,
// the connection is lost.
// XXX: the library neither cancels nor forgets the open it gave up on:
// when the server's late answer comes it drops the connection, and every
// file still open on it fails from then on (dos 64). The connection is
// taken out of the library's cache here so that later opens make a new one.
Error HeldBack(SMBCCTX* ctx, const Error& timed_out, const std::string& url) {
    const Status answers = Ready(ShareOf(url));
    if (!answers.ok()) return answers.error;
    detail::RetireConnection(ctx, url);
    return Error{timed_out.call, timed_out.err, kDosAccessDenied, Refusal::Lease};
}

// Whether bytes form UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// SMB names travel as UTF-16: the library converts from UTF-8 and fails a
// name that is not UTF-8 as if memory had run out. Such a name cannot
// exist on a share; it is refused here as DOS refuses a name it cannot
// take (error 3).
Status Carried(const std::string& url) {
    if (IsUtf8(detail::Decoded(url))) return Status::Ok();
    return Error{"smb name", EILSEQ, kDosPathNotFound};
}

// The server of each open file, "host[:port]" as its URL has it; only
// the wrappers below touch it, on the process's one thread.
std::unordered_map<File, std::string>& Servers() {
    static std::unordered_map<File, std::string> servers;
    return servers;
}

// The host[:port] part of a URL.
std::string ServerOf(const std::string& url) {
    constexpr std::size_t kScheme = 6;  // "smb://"
    return url.substr(kScheme, url.find('/', kScheme) - kScheme);
}

// The context, once url's name is one SMB can carry and its server still
// answers.
Result<SMBCCTX*> ContextFor(const std::string& url) {
    const Status carried = Carried(url);
    if (!carried.ok()) return carried.error;
    const Status aimed = detail::Aim(ServerOf(url));
    if (!aimed.ok()) return aimed.error;
    return Context();
}

// The context for a call on an open file, while its server answers.
Result<SMBCCTX*> ContextOf(File file) {
    const auto at = Servers().find(file);
    const Status aimed = detail::Aim(at != Servers().end() ? at->second : std::string());
    if (!aimed.ok()) return aimed.error;
    return Context();
}

Result<File> OpenWith(const char* name, const std::string& url, int flags, smbc_share_mode mode) {
    Result<SMBCCTX*> ctx = ContextFor(url);
    if (!ctx.ok()) return ctx.error;
    Lib().smbc_setOptionOpenShareMode(ctx.value, mode);
    Call call(name);
    File file = Lib().smbc_getFunctionOpen(ctx.value)(ctx.value, url.c_str(), flags, 0666);
    if (file != nullptr) {
        Servers()[file] = ServerOf(url);
        return Result<File>::Ok(file);
    }
    const Error failed = call.Failed(errno);
    if (call.Status() == detail::kNtIoTimeout && failed.dos == kDosNetworkConnectionLost)
        return HeldBack(ctx.value, failed, url);
    return failed;
}

// Whether a part byte is sent as it stands.
bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The progress of a server-side copy, which the library reports only
// while it goes on.
int NoteCopied(off_t n, void* copied) {
    *static_cast<std::uint64_t*>(copied) = static_cast<std::uint64_t>(n);
    return 1;
}

}  // namespace

std::string EncodePart(std::string_view part) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : part) {
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string Url(std::string_view server, int port, std::string_view share, std::string_view path) {
    // Appended piece by piece: g++ 12 at -O3 sees a false overlap in
    // "literal" + std::string.
    std::string url = "smb://";
    url.append(server);
    if (port != 0) url.append(":").append(std::to_string(port));
    url.append("/").append(EncodePart(share));
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty()) url.append("/").append(EncodePart(part));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return url;
}

Result<File> Open(const std::string& url, dosfs::Access access, dosfs::Share mode) {
    return OpenWith("smbc_open", url, OpenFlags(access), ServerMode(access, mode));
}

Result<File> Create(const std::string& url, Make make) {
    const int flags = O_RDWR | O_CREAT | (make == Make::NewOnly ? O_EXCL : O_TRUNC);
    return OpenWith("smbc_open", url, flags, SMBC_SHAREMODE_DENY_ALL);
}

namespace {

// The context, with file's offset at pos: the library reads and writes
// from where its last read or write of the file ended.
Result<SMBCCTX*> ContextAt(File file, std::uint64_t pos) {
    Result<SMBCCTX*> ctx = ContextOf(file);
    if (!ctx.ok()) return ctx;
    const Status sought = Seek(ctx.value, file, pos);
    if (!sought.ok()) return sought.error;
    return ctx;
}

}  // namespace

Result<std::size_t> ReadAt(File file, std::uint64_t pos, void* buf, std::size_t len) {
    Result<SMBCCTX*> ctx = ContextAt(file, pos);
    if (!ctx.ok()) return ctx.error;
    std::size_t done = 0;
    while (done < len) {
        Call call("smbc_read");
        const ssize_t got =
            Lib().smbc_getFunctionRead(ctx.value)(ctx.value, file, static_cast<char*>(buf) + done, len - done);
        if (got < 0) return call.Failed(errno);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return Result<std::size_t>::Ok(done);
}

namespace {

// The library's write maps the server's status without reporting it, so
// a write refused with EINVAL asks again by reading the range: a read
// reports an exclusive lock as the lock it is, and a read that succeeds
// shows the handle, its share and its session alive, which leaves a lock
// (a shared one, that stops writes only) as what refused the write. For a
// handle that may not read (nor be asked its attributes), an answer about
// its share's file system shows its share and session alive.
// XXX: a write past the largest offset the server's file system takes
// (STATUS_FILE_TOO_LARGE, EINVAL too) would count as a lock.
Error WriteRefused(SMBCCTX* ctx, File file, std::uint64_t pos, const Error& failed) {
    if (failed.err != EINVAL || failed.refusal != Refusal::None) return failed;
    const Error locked{failed.call, failed.err, kDosAccessDenied, Refusal::Lock};
    if (!Seek(ctx, file, pos).ok()) return failed;
    char probe[1];
    Call call("smbc_read");
    if (Lib().smbc_getFunctionRead(ctx)(ctx, file, probe, sizeof probe) >= 0) return locked;
    Error again = call.Failed(errno);
    if (again.err == EACCES) {
        struct statvfs st {};
        Call asking("smbc_fstatvfs");
        if (Lib().smbc_getFunctionFstatVFS(ctx)(ctx, file, &st) == 0) return locked;
        again = asking.Failed(errno);
    }
    if (again.refusal == Refusal::Lock) return locked;
    if (again.dos == kDosNetworkConnectionLost) return Error{failed.call, failed.err, kDosNetworkConnectionLost};
    return failed;
}

}  // namespace

Status WriteAt(File file, std::uint64_t pos, const void* buf, std::size_t len) {
    Result<SMBCCTX*> ctx = ContextAt(file, pos);
    if (!ctx.ok()) return ctx.error;
    std::size_t done = 0;
    while (done < len) {
        Call call("smbc_write");
        const ssize_t put =
            Lib().smbc_getFunctionWrite(ctx.value)(ctx.value, file, static_cast<const char*>(buf) + done, len - done);
        if (put < 0) return WriteRefused(ctx.value, file, pos + done, call.Failed(errno));
        done += static_cast<std::size_t>(put);
    }
    return Status::Ok();
}

Status Truncate(File file, std::uint64_t len) {
    Result<SMBCCTX*> ctx = ContextOf(file);
    if (!ctx.ok()) return ctx.error;
    Call call("smbc_ftruncate");
    if (Lib().smbc_getFunctionFtruncate(ctx.value)(ctx.value, file, static_cast<off_t>(len)) != 0)
        return call.Failed(errno);
    return Status::Ok();
}

// XXX: a file of a server that stopped answering is forgotten without the
// library's close, which would wait out the timeout twice; its memory
// stays until the process ends and its connection with it.
Status Close(File file) {
    Result<SMBCCTX*> ctx = ContextOf(file);
    Servers().erase(file);
    if (!ctx.ok()) return ctx.error;
    Call call("smbc_close");
    if (Lib().smbc_getFunctionClose(ctx.value)(ctx.value, file) != 0) return call.Failed(errno);
    return Status::Ok();
}

Result<Info> Stat(const std::string& url) {
    Result<SMBCCTX*> ctx = ContextFor(url);
    if (!ctx.ok()) return ctx.error;
    struct stat st {};
    Call call("smbc_stat");
    if (Lib().smbc_getFunctionStat(ctx.value)(ctx.value, url.c_str(), &st) != 0) return call.Failed(errno);
    return Result<Info>::Ok(InfoOf(st));
}

Result<Info> Stat(File file) {
    Result<SMBCCTX*> ctx = ContextOf(file);
    if (!ctx.ok()) return ctx.error;
    struct stat st {};
    Call call("smbc_fstat");
    if (Lib().smbc_getFunctionFstat(ctx.value)(ctx.value, file, &st) != 0) return call.Failed(errno);
    return Result<Info>::Ok(InfoOf(st));
}

Status Unlink(const std::string& url) {
    Result<SMBCCTX*> ctx = ContextFor(url);
    if (!ctx.ok()) return ctx.error;
    Call call("smbc_unlink");
    if (Lib().smbc_getFunctionUnlink(ctx.value)(ctx.value, url.c_str()) != 0) return call.Failed(errno);
    return Status::Ok();
}

// smbc_utimes takes microseconds and always sets the access time too (a
// zero is the epoch, not "leave it"): it gets the same time.
Status SetModified(const std::string& url, const struct timespec& modified) {
    Result<SMBCCTX*> ctx = ContextFor(url);
    if (!ctx.ok()) return ctx.error;
    struct timeval times[2];
    times[0].tv_sec = modified.tv_sec;
    times[0].tv_usec = modified.tv_nsec / 1000;
    times[1] = times[0];
    Call call("smbc_utimes");
    if (Lib().smbc_getFunctionUtimes(ctx.value)(ctx.value, url.c_str(), times) != 0) return call.Failed(errno);
    return Status::Ok();
}

Result<std::vector<Entry>> List(const std::string& folder_url) {
    Result<SMBCCTX*> ctx = ContextFor(folder_url);
    if (!ctx.ok()) return ctx.error;
    Call call("smbc_opendir");
    File dir = Lib().smbc_getFunctionOpendir(ctx.value)(ctx.value, folder_url.c_str());
    if (dir == nullptr) return call.Failed(errno);
    // The library reads the whole folder at the opendir.
    std::vector<Entry> entries;
    while (const smbc_dirent* entry = Lib().smbc_getFunctionReaddir(ctx.value)(ctx.value, dir)) {
        if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
        const Kind kind = entry->smbc_type == SMBC_DIR    ? Kind::Directory
                          : entry->smbc_type == SMBC_FILE ? Kind::Regular
                                                          : Kind::Other;
        entries.push_back(Entry{entry->name, kind});
    }
    Call closing("smbc_closedir");
    if (Lib().smbc_getFunctionClosedir(ctx.value)(ctx.value, dir) != 0) return closing.Failed(errno);
    return Result<std::vector<Entry>>::Ok(std::move(entries));
}

Status CopyRange(File from, std::uint64_t from_pos, File to, std::uint64_t to_pos, std::uint64_t count,
                 std::uint64_t* copied) {
    std::uint64_t done = 0;
    if (copied != nullptr) *copied = 0;
    // Both files are on one server where the server copies.
    Result<SMBCCTX*> ctx = ContextOf(to);
    if (ctx.ok()) ctx = ContextOf(from);
    if (!ctx.ok()) return ctx.error;
    Status sought = Seek(ctx.value, from, from_pos);
    if (sought.ok()) sought = Seek(ctx.value, to, to_pos);
    if (!sought.ok()) return sought;
    const smbc_splice_fn splice = Lib().smbc_getFunctionSplice(ctx.value);
    if (splice == nullptr) return Error{"smbc_splice", ENOSYS, kDosUnexpectedNetworkError};
    Call call("smbc_splice");
    const off_t moved = splice(ctx.value, from, to, static_cast<off_t>(count), NoteCopied, &done);
    if (copied != nullptr) *copied = moved >= 0 ? static_cast<std::uint64_t>(moved) : done;
    if (moved < 0) return call.Failed(errno);
    return Status::Ok();
}

Status Ready(const std::string& share_url) {
    Result<SMBCCTX*> ctx = ContextFor(share_url);
    if (!ctx.ok()) return ctx.error;
    struct statvfs st {};
    Call call("smbc_statvfs");
    if (Lib().smbc_getFunctionStatVFS(ctx.value)(ctx.value, const_cast<char*>(share_url.c_str()), &st) != 0)
        return call.Failed(errno);
    return Status::Ok();
}

int Timeout() { return detail::TimeoutMs(); }

void SetTimeout(int ms) {
    detail::SetTimeoutMs(ms);
    detail::DropIdleConnections();
}

void Disconnect() { detail::DropIdleConnections(); }

}  // namespace host::smb
