#include "host/dosfs.h"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <unordered_map>

#include "files/local/dir_index.h"
#include "host/caches.h"
#include "host/clock.h"
#include "host/drives.h"
#include "host/sys.h"
#include "host/text.h"
#include "host/wildcard.h"

namespace host::dosfs {
namespace {

using text::IsSeparator;

bool HasOrdinaryTwin(const std::string& dir, std::string_view name);

// The host path of a file to open or create. An empty name never reaches
// the system, and a missing directory on the way is "path not found" as DOS
// says it, not the host's "no such file".
Result<drives::HostPath> HostFile(std::string_view dos_name, drives::Expect expect = drives::Expect::Either,
                                  NameCase last = NameCase::Any) {
    using Answer = Result<drives::HostPath>;
    if (dos_name.empty()) return Error{"name", 0, kDosFileNotFound};
    Answer host = drives::ToHost(dos_name, expect, last);
    if (host.ok() && !host.value.parent_exists) return Error{"path", ENOENT, kDosPathNotFound};
    return host;
}

bool IsDiskFull(int err) { return DosCodeForErrno(err) == kDosDiskFull; }

// Where each descriptor opened here stands, while that is known. Only these
// services move it, so a seek to where it stands already, and the probe's
// question for the position before each read, need no system call. After
// a failed call the position is asked again.
std::unordered_map<int, std::uint64_t>& Positions() {
    static std::unordered_map<int, std::uint64_t> positions;
    return positions;
}

void RememberPosition(int fd, std::uint64_t pos) {
    if (caches::On()) {
        Positions()[fd] = pos;
    } else {
        Positions().erase(fd);
    }
}
void AdvancePosition(int fd, std::uint64_t by) {
    auto it = Positions().find(fd);
    if (it != Positions().end()) it->second += by;
}
void ForgetPosition(int fd) { Positions().erase(fd); }

Result<int> PositionedAtStart(Result<int> fd) {
    if (fd.ok()) RememberPosition(fd.value, 0);
    return fd;
}

// A name that Open has just found missing, with its translation. A create
// of the same name that follows at once (a copy tests for its destination,
// then makes it) takes that translation instead of walking to the name
// again. At once means no other open, create or delete in between, the
// same drive table, and within a millisecond of the start of that open's
// look: the create then goes where a look that moment later would have
// sent it, and its O_EXCL still tells whether the file came meanwhile.
constexpr std::int64_t kMissingFreshNs = 1'000'000;

struct MissingName {
    std::string dos;
    NameCase last = NameCase::Any;  // how its last part was looked up
    drives::HostPath host;
    unsigned drives = 0;        // the drive table it was made with
    std::int64_t seen_at = -1;  // monotonic ns, before the look; -1 for none
};

MissingName& LastMissing() {
    static MissingName missing;
    return missing;
}

void RememberMissing(std::string_view dos_name, NameCase last, const drives::HostPath& host, std::int64_t looked_at) {
    MissingName& missing = LastMissing();
    if (host.prior.seen != PriorLstat::Seen::Missing || !caches::On()) {
        missing.seen_at = -1;
        return;
    }
    missing.dos.assign(dos_name);
    missing.last = last;
    missing.host = host;
    missing.drives = drives::Generation();
    missing.seen_at = looked_at;
}

// The remembered translation when it is of dos_name, made with the drive
// table in force, and fresh; forgotten either way.
std::optional<drives::HostPath> TakeMissing(std::string_view dos_name, NameCase last) {
    MissingName& missing = LastMissing();
    const bool fresh = missing.seen_at >= 0 && missing.dos == dos_name && missing.last == last &&
                       missing.drives == drives::Generation() &&
                       clock::MonotonicNanoseconds() - missing.seen_at < kMissingFreshNs;
    missing.seen_at = -1;
    if (!fresh) return std::nullopt;
    return std::move(missing.host);
}

}  // namespace

Result<int> Open(std::string_view dos_name, Access access, Share share, NameCase last, Expect expect) {
    const std::int64_t looked_at = clock::MonotonicNanoseconds();
    Result<drives::HostPath> host = HostFile(dos_name, expect, last);
    if (!host.ok()) {
        LastMissing().seen_at = -1;
        return host.error;
    }
    RememberMissing(dos_name, last, host.value, looked_at);
    return PositionedAtStart(share::OpenShared(host.value.path, access, share, host.value.prior));
}

Result<int> Create(std::string_view dos_name, NameCase last) {
    std::optional<drives::HostPath> missing = TakeMissing(dos_name, last);
    Result<drives::HostPath> host =
        missing ? Result<drives::HostPath>::Ok(std::move(*missing)) : HostFile(dos_name, drives::Expect::Either, last);
    if (!host.ok()) return host.error;
    bool made_new = false;
    Result<int> created = share::CreateShared(host.value.path, host.value.prior, &made_new);
    if (made_new) dir_index::NoteCreated(host.value.path);
    return PositionedAtStart(created);
}

Status Close(int fd) {
    ForgetPosition(fd);
    return share::Close(fd);
}

bool HasCaseTwin(std::string_view dos_name) {
    Result<drives::HostPath> host = HostFile(dos_name, drives::Expect::Existing);
    if (!host.ok()) return false;
    const std::string& path = host.value.path;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    const std::string_view name = std::string_view(path).substr(slash + 1);
    // The remembered entries count every kind of entry: a folder "DATA"
    // beside the file "data" is no twin, and a file found in another case
    // must then still be replaced in place.
    return dir_index::HasSeveral(dir, name) && HasOrdinaryTwin(dir, name);
}

Status Probe(int fd, std::uint64_t len) {
    auto known = Positions().find(fd);
    if (known != Positions().end()) return share::ProbeRange(fd, known->second, len);
    off_t pos = Sys().lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return SysError("lseek", errno);
    RememberPosition(fd, static_cast<std::uint64_t>(pos));
    return share::ProbeRange(fd, static_cast<std::uint64_t>(pos), len);
}

Result<std::size_t> Read(int fd, char* buf, std::size_t len) {
    if (len == 0) return Result<std::size_t>::Ok(0);
    Status probe = Probe(fd, len);
    if (!probe.ok()) return probe.error;
    for (;;) {
        ssize_t n = Sys().read(fd, buf, len);
        if (n >= 0) {
            AdvancePosition(fd, static_cast<std::uint64_t>(n));
            return Result<std::size_t>::Ok(static_cast<std::size_t>(n));
        }
        if (errno != EINTR) {
            ForgetPosition(fd);
            return SysError("read", errno);
        }
    }
}

// A full disk after some bytes is a short count, which the caller sees as
// such; a full disk before any byte is an error of its own.
Result<std::size_t> Write(int fd, const char* buf, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = Sys().write(fd, buf + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        int err = n == 0 ? ENOSPC : errno;
        if (err == EINTR) continue;
        if (IsDiskFull(err) && done > 0) break;
        ForgetPosition(fd);
        return SysError("write", err);
    }
    AdvancePosition(fd, done);
    return Result<std::size_t>::Ok(done);
}

Status Seek(int fd, std::uint64_t pos) {
    if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return SysError("lseek", EINVAL);
    }
    auto known = Positions().find(fd);
    if (known != Positions().end() && known->second == pos) return Status::Ok();
    if (Sys().lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0) {
        ForgetPosition(fd);
        return SysError("lseek", errno);
    }
    RememberPosition(fd, pos);
    return Status::Ok();
}

Result<std::size_t> CopyRange(int from, int to, std::size_t len) {
    for (;;) {
        ssize_t n = Sys().copy_file_range(from, nullptr, to, nullptr, len, 0);
        if (n >= 0) {
            AdvancePosition(from, static_cast<std::uint64_t>(n));
            AdvancePosition(to, static_cast<std::uint64_t>(n));
            return Result<std::size_t>::Ok(static_cast<std::size_t>(n));
        }
        if (errno != EINTR) {
            ForgetPosition(from);
            ForgetPosition(to);
            return SysError("copy_file_range", errno);
        }
    }
}

bool AtLengthWhenOpened(int fd) {
    const auto known = Positions().find(fd);
    const auto record = share::RecordOf(fd);
    return known != Positions().end() && record && known->second == static_cast<std::uint64_t>(record->size);
}

bool OnOneDevice(int a, int b) {
    const auto first = share::RecordOf(a);
    const auto second = share::RecordOf(b);
    return first && second && first->dev == second->dev;
}

Status Truncate(int fd, std::uint64_t len) {
    if (len > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return SysError("ftruncate", EINVAL);
    }
    if (Sys().ftruncate(fd, static_cast<off_t>(len)) != 0) return SysError("ftruncate", errno);
    return Status::Ok();
}

Status Delete(std::string_view dos_name) {
    LastMissing().seen_at = -1;
    Result<drives::HostPath> host = HostFile(dos_name);
    if (!host.ok()) return host.error;
    return share::Delete(host.value.path, host.value.prior);
}

Result<struct timespec> GetModTime(std::string_view dos_name) {
    Result<int> fd = Open(dos_name, Access::Read, Share::DenyNone);
    if (!fd.ok()) return fd.error;
    Result<struct timespec> got = GetModTimeOf(fd.value);
    Close(fd.value);
    return got;
}

Status SetModTime(std::string_view dos_name, struct timespec mtime) {
    Result<int> fd = Open(dos_name, Access::Write, Share::Compat);
    if (!fd.ok()) return fd.error;
    Status set = SetModTimeOf(fd.value, mtime);
    Close(fd.value);
    return set;
}

// The open that made the record read the time a moment after it opened the
// file, before any of its data was read (share.h).
Result<struct timespec> GetModTimeOf(int fd) {
    if (const auto record = share::RecordOf(fd)) return Result<struct timespec>::Ok(record->modified);
    struct stat st;
    if (Sys().fstat(fd, &st) != 0) return SysError("fstat", errno);
    return Result<struct timespec>::Ok(st.st_mtim);
}

Status SetModTimeOf(int fd, struct timespec mtime) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    if (Sys().futimens(fd, times) != 0) return SysError("futimens", errno);
    return Status::Ok();
}

namespace {

bool SameFile(const struct stat& st, const share::OpenRecord& file) {
    return st.st_dev == file.dev && st.st_ino == file.ino;
}

// Gives the file that `was` records the time of now, by name: through an
// open for writing that makes its sharing checks, and only while the name
// leads to that very file, looked at before the open and through it.
void StampNowIfStill(std::string_view dos_name, const share::OpenRecord& was) {
    Result<drives::HostPath> host = HostFile(dos_name, drives::Expect::Existing);
    struct stat st;
    if (!host.ok() || Sys().stat(host.value.path.c_str(), &st) != 0 || !SameFile(st, was)) return;
    Result<int> fd = PositionedAtStart(share::OpenShared(host.value.path, Access::Write, Share::Compat, {}));
    if (!fd.ok()) return;
    const auto opened = share::RecordOf(fd.value);
    if (opened && opened->dev == was.dev && opened->ino == was.ino) SetModTimeOf(fd.value, timespec{0, UTIME_NOW});
    Close(fd.value);
}

}  // namespace

// The close of a file just written may report that its last data did not
// reach the disk. Such a file must not keep the time set through fd a
// moment before, which would make it look whole: it gets the time of the
// failure. The descriptor is gone by then, so that time goes by name.
// XXX: when the name leads to another file by then, or the file cannot be
// opened for writing, the time set through fd stays.
Status CloseStamped(int fd, std::string_view dos_name) {
    const std::optional<share::OpenRecord> was = share::RecordOf(fd);
    const Status closed = Close(fd);
    if (!closed.ok() && was) StampNowIfStill(dos_name, *was);
    return closed;
}

// A stat of the translated path answers this without the DOS way of
// changing directories, so the working directory cannot be left elsewhere.
bool IsDirectory(std::string_view dos_path) {
    // Cut at a NUL first, so that "C:" and a NUL is the drive alone too.
    dos_path = text::CutAtNul(dos_path);
    if (dos_path.empty()) return false;
    if (dos_path.size() == 2 && dos_path[1] == ':') return false;
    Result<drives::HostPath> host = drives::ToHost(dos_path);
    if (!host.ok() || !host.value.parent_exists) return false;
    struct stat st;
    return Sys().stat(host.value.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int DriveReady(char letter) {
    std::string root = drives::DriveRoot(letter);
    if (root.empty()) return 3;
    struct stat st;
    if (Sys().stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 2;
    DIR* dir = Sys().opendir(root.c_str());
    if (dir == nullptr) return 1;
    Sys().closedir(dir);
    return 0;
}

Search::~Search() {
    if (dir_ != nullptr) Sys().closedir(dir_);
}

// The directory part runs to the last separator, or to the "X:" of a drive
// alone; the rest is the pattern, without the blanks at its end.
Status Search::First(std::string_view dos_spec, Spec spec) {
    if (dir_ != nullptr) Sys().closedir(dir_);
    dir_ = nullptr;
    dos_spec = text::CutAtNul(dos_spec);
    std::size_t cut = 0;
    for (std::size_t i = 0; i < dos_spec.size(); ++i) {
        if (IsSeparator(dos_spec[i])) cut = i + 1;
    }
    if (cut == 0 && dos_spec.size() >= 2 && dos_spec[1] == ':') cut = 2;
    pattern_ = std::string(dos_spec.substr(cut));
    while (!pattern_.empty() && pattern_.back() == ' ') pattern_.pop_back();
    literal_ = spec == Spec::Literal || !wildcard::HasWildcards(pattern_);

    Result<drives::HostPath> dir = drives::ToHost(dos_spec.substr(0, cut));
    if (!dir.ok()) return dir.error;
    dir_path_ = dir.value.path;
    // A name too long for the host is "path not found", as for an open;
    // a pattern with wildcards is no name.
    if (literal_ && (pattern_.size() > NAME_MAX || dir_path_.size() + 1 + pattern_.size() >= PATH_MAX)) {
        return Error{"name", ENAMETOOLONG, kDosPathNotFound};
    }
    dir_ = Sys().opendir(dir_path_.c_str());
    if (dir_ == nullptr) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) return Error{"opendir", err, kDosPathNotFound};
        return SysError("opendir", err);
    }
    if (literal_) return ScanForOne();
    return Scan();
}

Status Search::Next() {
    if (dir_ == nullptr) return Error{"readdir", 0, kDosNoMoreFiles};
    return Scan();
}

namespace {

// The directory says what most entries are; only links (which count as
// what they point to) and entries of unknown type need a stat.
bool IsRegularEntry(const struct dirent& e, const std::string& path) {
    if (e.d_type == DT_REG) return true;
    if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return false;
    struct stat st;
    return Sys().stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when dir holds an ordinary file, other than name itself, whose name
// differs from name only in the case of a-z.
bool HasOrdinaryTwin(const std::string& dir, std::string_view name) {
    DIR* d = Sys().opendir(dir.c_str());
    if (d == nullptr) return false;
    const std::string folded = dir_index::Folded(name);
    bool twin = false;
    while (struct dirent* e = Sys().readdir(d)) {
        const std::string_view entry = e->d_name;
        if (entry == name || entry.empty() || entry[0] == '.' || dir_index::Folded(entry) != folded) continue;
        std::string path = dir;
        if (path != "/") path += '/';
        path.append(entry);
        if (IsRegularEntry(*e, path)) {
            twin = true;
            break;
        }
    }
    Sys().closedir(d);
    return twin;
}

}  // namespace

// Walks on to the next ordinary file that matches: a regular file, or a
// link to one, whose name does not start with a dot.
Status Search::Scan() {
    while (struct dirent* e = Sys().readdir(dir_)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        if (literal_ ? dir_index::Folded(name) != dir_index::Folded(pattern_) : !wildcard::Matches(pattern_, name))
            continue;
        std::string path = dir_path_ == "/" ? "/" + name : dir_path_ + "/" + name;
        if (!IsRegularEntry(*e, path)) continue;
        name_ = std::move(name);
        host_path_ = std::move(path);
        return Status::Ok();
    }
    Sys().closedir(dir_);
    dir_ = nullptr;
    return Error{"readdir", 0, kDosNoMoreFiles};
}

// A name without wildcards names one file, however many entries match it
// in some case: the entry spelled as typed, else the first in byte order,
// as a lookup of the name takes it. Otherwise a source with "USERS.inf"
// and "USERS.INF" beside it would be copied twice onto one destination.
Status Search::ScanForOne() {
    std::optional<std::pair<std::string, std::string>> best;
    while (Scan().ok()) {
        if (name_ == pattern_ || !best || (best->first != pattern_ && name_ < best->first))
            best.emplace(name_, host_path_);
    }
    if (!best) return Error{"readdir", 0, kDosFileNotFound};
    name_ = std::move(best->first);
    host_path_ = std::move(best->second);
    return Status::Ok();
}

}  // namespace host::dosfs
