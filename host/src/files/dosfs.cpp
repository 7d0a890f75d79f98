// The file services on DOS names, over the kinds of drive (kinds.h): a
// name is split into its folder and its last part, the folder is held on
// its drive, and the drive's folder does the rest; open files are kept in
// the handle table (handles.h) with where each handle stands.
#include "host/dosfs.h"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "files/handles.h"
#include "files/kinds.h"
#include "host/ending.h"
#include "host/sys.h"
#include "host/text.h"
#include "host/wildcard.h"
#include "names/locate.h"

namespace host::dosfs {
namespace {

using text::IsSeparator;

std::string_view TrimBlanks(std::string_view part) {
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    return part;
}

Error NoName() { return Error{"name", 0, kDosFileNotFound}; }

// A name that names a folder is no file: an existing folder is refused as
// opening a directory is, a missing one is a path not found.
Error FolderAsFile(const Folder& folder) {
    if (!folder.held()) return folder.error();
    return Error{"open", EISDIR, kDosAccessDenied, Refusal::NotRegular};
}

// The folder a whole DOS name's file is in, held for the one call; when the
// name names a folder, the error opening it as a file gives.
struct OneName {
    Folder folder;
    std::string_view name;
    std::optional<Error> error;
};

OneName HoldFor(std::string_view dos_name) {
    OneName one;
    if (text::CutAtNul(dos_name).empty()) {
        one.error = NoName();
        return one;
    }
    const NameParts split = SplitName(dos_name);
    one.name = split.name;
    const Status held = one.folder.Hold(split.folder);
    if (split.name.empty())
        one.error = FolderAsFile(one.folder);
    else if (!held.ok())
        one.error = held.error;
    return one;
}

Result<int> Handed(Result<std::unique_ptr<files::File>> opened) {
    if (!opened.ok()) return opened.error;
    return Result<int>::Ok(files::handles::Add(std::move(opened.value)));
}

Error NoHandle(const char* call) { return SysError(call, EBADF); }

bool TooFar(std::uint64_t pos) { return pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()); }

}  // namespace

bool KeptOutByLease(const Error& error) { return error.refusal == Refusal::Lease; }

NameParts SplitName(std::string_view dos_name) {
    dos_name = text::CutAtNul(dos_name);
    std::size_t cut = 0;
    for (std::size_t i = 0; i < dos_name.size(); ++i) {
        if (IsSeparator(dos_name[i])) cut = i + 1;
    }
    if (cut == 0 && dos_name.size() >= 2 && dos_name[1] == ':') cut = 2;
    const std::string_view name = TrimBlanks(dos_name.substr(cut));
    if (name == "." || name == "..") return NameParts{dos_name, ""};
    return NameParts{dos_name.substr(0, cut), name};
}

Folder::Folder() = default;
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

Status Folder::Hold(std::string_view dos_folder) {
    held_.reset();
    Result<drives::Location> where = drives::Locate(dos_folder);
    if (!where.ok()) {
        error_ = where.error;
        return error_;
    }
    Result<std::unique_ptr<files::Folder>> held = where.value.drive->Hold(where.value.at);
    if (!held.ok()) {
        error_ = held.error;
        return error_;
    }
    held_ = std::move(held.value);
    return Status::Ok();
}

std::string Folder::HostPath() const { return held_ ? held_->HostPath() : std::string(); }

Result<int> Open(const Folder& folder, std::string_view name, Access access, Share share, NameCase last,
                 Expect expect) {
    if (!folder.held()) return folder.error();
    if (name.empty()) return NoName();
    return Handed(folder.kind()->Open(name, access, share, last, expect));
}

Result<int> Create(const Folder& folder, std::string_view name, NameCase last, unsigned mode) {
    if (!folder.held()) return folder.error();
    if (name.empty()) return NoName();
    return Handed(folder.kind()->Create(name, last, mode, nullptr));
}

Status Delete(const Folder& folder, std::string_view name) {
    if (!folder.held()) return folder.error();
    if (name.empty()) return NoName();
    return folder.kind()->Delete(name);
}

bool HasCaseTwin(const Folder& folder, std::string_view name) {
    return !name.empty() && folder.held() && folder.kind()->HasCaseTwin(name);
}

Result<struct timespec> GetModTime(const Folder& folder, std::string_view name) {
    Result<int> fd = Open(folder, name, Access::Read, Share::DenyNone);
    if (!fd.ok()) return fd.error;
    Result<struct timespec> got = GetModTimeOf(fd.value);
    (void)Close(fd.value);
    return got;
}

Status SetModTime(const Folder& folder, std::string_view name, struct timespec mtime) {
    Result<int> fd = Open(folder, name, Access::Write, Share::Compat);
    if (!fd.ok()) return fd.error;
    Status set = SetModTimeOf(fd.value, mtime);
    Status closed = Close(fd.value);
    return set.ok() ? closed : set;
}

Result<int> Open(std::string_view dos_name, Access access, Share share, NameCase last, Expect expect) {
    OneName one = HoldFor(dos_name);
    if (one.error) return *one.error;
    return Open(one.folder, one.name, access, share, last, expect);
}

Result<int> Create(std::string_view dos_name, NameCase last, unsigned mode) {
    OneName one = HoldFor(dos_name);
    if (one.error) return *one.error;
    return Create(one.folder, one.name, last, mode);
}

Status Delete(std::string_view dos_name) {
    OneName one = HoldFor(dos_name);
    if (one.error) return *one.error;
    return Delete(one.folder, one.name);
}

bool HasCaseTwin(std::string_view dos_name) {
    OneName one = HoldFor(dos_name);
    return !one.error && HasCaseTwin(one.folder, one.name);
}

Result<struct timespec> GetModTime(std::string_view dos_name) {
    OneName one = HoldFor(dos_name);
    if (one.error) return *one.error;
    return GetModTime(one.folder, one.name);
}

Status SetModTime(std::string_view dos_name, struct timespec mtime) {
    OneName one = HoldFor(dos_name);
    if (one.error) return *one.error;
    return SetModTime(one.folder, one.name, mtime);
}

Status Close(int fd) {
    std::unique_ptr<files::File> file = files::handles::Take(fd);
    if (file == nullptr) return NoHandle("close");
    return file->Close();
}

Status Probe(int fd, std::uint64_t len) {
    files::handles::Handle* h = files::handles::Find(fd);
    if (h == nullptr) return NoHandle("probe");
    return h->file->ProbeAt(h->position, len);
}

Result<std::size_t> Read(int fd, char* buf, std::size_t len) {
    files::handles::Handle* h = files::handles::Find(fd);
    if (h == nullptr) return NoHandle("read");
    if (len == 0) return Result<std::size_t>::Ok(0);
    Status probe = h->file->ProbeAt(h->position, len);
    if (!probe.ok()) return probe.error;
    Result<std::size_t> got = h->file->ReadAt(h->position, buf, len);
    if (got.ok()) h->position += got.value;
    ending::EndIfPending();
    return got;
}

Result<std::size_t> Write(int fd, const char* buf, std::size_t len) {
    files::handles::Handle* h = files::handles::Find(fd);
    if (h == nullptr) return NoHandle("write");
    Result<std::size_t> put = h->file->WriteAt(h->position, buf, len);
    if (put.ok()) h->position += put.value;
    ending::EndIfPending();
    return put;
}

Status Seek(int fd, std::uint64_t pos) {
    files::handles::Handle* h = files::handles::Find(fd);
    if (h == nullptr) return NoHandle("lseek");
    if (TooFar(pos)) return SysError("lseek", EINVAL);
    h->position = pos;
    return Status::Ok();
}

Result<std::size_t> CopyRange(int from, int to, std::size_t len) {
    files::handles::Handle* source = files::handles::Find(from);
    files::handles::Handle* dest = files::handles::Find(to);
    if (source == nullptr || dest == nullptr) return NoHandle("copy_file_range");
    Result<std::size_t> moved = source->file->CopyTo(*dest->file, source->position, dest->position, len);
    if (moved.ok()) {
        source->position += moved.value;
        dest->position += moved.value;
    }
    ending::EndIfPending();
    return moved;
}

bool AtLengthWhenOpened(int fd) {
    const files::handles::Handle* h = files::handles::Find(fd);
    return h != nullptr && h->position == h->file->LengthAtOpen();
}

bool OnOneDevice(int a, int b) {
    const files::handles::Handle* first = files::handles::Find(a);
    const files::handles::Handle* second = files::handles::Find(b);
    return first != nullptr && second != nullptr && first->file->CanCopyTo(*second->file);
}

Result<Extent> ExtentAt(int fd) {
    files::handles::Handle* h = files::handles::Find(fd);
    if (h == nullptr) return NoHandle("lseek");
    return Result<Extent>::Ok(h->file->ExtentAt(h->position));
}

bool MayHoldHoles(int fd) {
    const files::handles::Handle* h = files::handles::Find(fd);
    return h != nullptr && h->file->MayHoldHoles();
}

bool OnServer(int fd) {
    const files::handles::Handle* h = files::handles::Find(fd);
    return h != nullptr && h->file->OnServer();
}

void RemoveIfEnded(int fd) {
    if (files::handles::Handle* h = files::handles::Find(fd)) h->file->RemoveIfEnded();
}

void KeepIfEnded() { ending::KeepIfEnded(); }

Status Truncate(int fd, std::uint64_t len) {
    files::handles::Handle* h = files::handles::Find(fd);
    if (h == nullptr) return NoHandle("ftruncate");
    return h->file->Truncate(len);
}

// The open read the time a moment after it opened the file, before any of
// its data was read.
Result<struct timespec> GetModTimeOf(int fd) {
    const files::handles::Handle* h = files::handles::Find(fd);
    if (h == nullptr) return NoHandle("fstat");
    return Result<struct timespec>::Ok(h->file->ModifiedAtOpen());
}

Result<unsigned> GetModeOf(int fd) {
    const files::handles::Handle* h = files::handles::Find(fd);
    if (h == nullptr) return NoHandle("fstat");
    return Result<unsigned>::Ok(h->file->ModeAtOpen());
}

Status SetModTimeOf(int fd, struct timespec mtime) {
    files::handles::Handle* h = files::handles::Find(fd);
    if (h == nullptr) return NoHandle("futimens");
    return h->file->SetModTime(mtime);
}

// The close of a file just written may report that its last data did not
// reach the disk. Such a file must not keep the time set through fd a
// moment before, which would make it look whole: it gets the time of the
// failure. The handle is gone by then, so that time goes by name.
// XXX: when the name leads to another file by then, or the file cannot be
// opened for writing, the time set through fd stays.
Status CloseStamped(int fd, const Folder& folder, std::string_view name) {
    std::unique_ptr<files::File> file = files::handles::Take(fd);
    if (file == nullptr) return NoHandle("close");
    const Status closed = file->Close();
    if (!closed.ok() && folder.held() && !name.empty()) folder.kind()->StampNowIfStill(name, *file);
    return closed;
}

Status CloseStamped(int fd, std::string_view dos_name) {
    OneName one = HoldFor(dos_name);
    return CloseStamped(fd, one.folder, one.error ? std::string_view() : one.name);
}

namespace {

constexpr std::size_t kStageChunk = 1 << 20;

Status WriteAllTo(int host_fd, const char* data, std::size_t len) {
    for (std::size_t done = 0; done < len;) {
        const ssize_t n = Sys().write(host_fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return SysError("write", n == 0 ? ENOSPC : errno);
        done += static_cast<std::size_t>(n);
    }
    return Status::Ok();
}

}  // namespace

Status CopyOut(int fd, const std::string& host_path) {
    files::handles::Handle* h = files::handles::Find(fd);
    if (h == nullptr) return NoHandle("read");
    const int out = Sys().open(host_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return SysError("open", errno);
    std::string buf(kStageChunk, '\0');
    Status s;
    for (std::uint64_t pos = 0; s.ok();) {
        Result<std::size_t> got = h->file->ReadAt(pos, buf.data(), buf.size());
        if (!got.ok()) {
            s = got.error;
            break;
        }
        if (got.value == 0) break;
        s = WriteAllTo(out, buf.data(), got.value);
        pos += got.value;
    }
    // The archivers date their members by the private copy: it must carry the file's time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, h->file->ModifiedAtOpen()};
    if (s.ok() && Sys().futimens(out, times) != 0) s = SysError("futimens", errno);
    if (Sys().close(out) != 0 && s.ok()) s = SysError("close", errno);
    return s;
}

Status CopyIn(const std::string& host_path, int fd) {
    files::handles::Handle* h = files::handles::Find(fd);
    if (h == nullptr) return NoHandle("write");
    const int in = Sys().open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (in < 0) return SysError("open", errno);
    std::string buf(kStageChunk, '\0');
    Status s;
    std::uint64_t pos = 0;
    for (;;) {
        const ssize_t n = Sys().read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            s = SysError("read", errno);
            break;
        }
        if (n == 0) break;
        Result<std::size_t> put = h->file->WriteAt(pos, buf.data(), static_cast<std::size_t>(n));
        if (!put.ok()) {
            s = put.error;
            break;
        }
        pos += put.value;
    }
    Sys().close(in);
    if (s.ok()) s = h->file->Truncate(pos);
    return s;
}

bool IsLocal(std::string_view dos_path) {
    Result<drives::Location> where = drives::Locate(dos_path);
    return where.ok() && drives::IsLocal(where.value);
}

// The drive answers this without the DOS way of changing directories, so
// the working directory cannot be left elsewhere.
bool IsDirectory(std::string_view dos_path) {
    // Cut at a NUL first, so that "C:" and a NUL is the drive alone too.
    dos_path = text::CutAtNul(dos_path);
    if (dos_path.empty()) return false;
    if (dos_path.size() == 2 && dos_path[1] == ':') return false;
    Result<drives::Location> where = drives::Locate(dos_path);
    return where.ok() && where.value.drive->IsDirectory(where.value.at);
}

int DriveReady(char letter) {
    files::Drive* drive = drives::DriveOf(letter);
    return drive == nullptr ? 3 : drive->Readiness();
}

Search::Search() = default;
Search::~Search() = default;

// The folder part runs to the last separator, or to the "X:" of a drive
// alone; the rest is the pattern, without the blanks at its end.
Status Search::First(std::string_view dos_spec, Spec spec) {
    listing_.reset();
    dos_spec = text::CutAtNul(dos_spec);
    std::size_t cut = 0;
    for (std::size_t i = 0; i < dos_spec.size(); ++i) {
        if (IsSeparator(dos_spec[i])) cut = i + 1;
    }
    if (cut == 0 && dos_spec.size() >= 2 && dos_spec[1] == ':') cut = 2;
    pattern_ = std::string(TrimBlanks(dos_spec.substr(cut)));
    literal_ = spec == Spec::Literal || !wildcard::HasWildcards(pattern_);

    Status held = folder_.Hold(dos_spec.substr(0, cut));
    if (!held.ok()) return held;
    // A name too long for the host is "path not found", as for an open;
    // a pattern with wildcards is no name.
    const std::string where = folder_.HostPath();
    if (literal_ && (pattern_.size() > NAME_MAX || where.size() + 1 + pattern_.size() >= PATH_MAX)) {
        return Error{"name", ENAMETOOLONG, kDosPathNotFound};
    }
    Result<std::unique_ptr<files::Listing>> listing = folder_.kind()->List();
    if (!listing.ok()) return listing.error;
    listing_ = std::move(listing.value);
    if (literal_) return ScanForOne();
    return Scan();
}

Status Search::Next() {
    if (listing_ == nullptr) return Error{"readdir", 0, kDosNoMoreFiles};
    return Scan();
}

std::string Search::HostPath() const { return folder_.held() ? folder_.kind()->HostPath(name_) : std::string(); }

// Walks on to the next ordinary file that matches: a regular file, or a
// link to one, whose name does not start with a dot.
Status Search::Scan() {
    files::ListedEntry entry;
    while (listing_->Next(entry)) {
        if (entry.name.empty() || entry.name[0] == '.') continue;
        const bool matches = literal_ ? text::UpperCase(entry.name) == text::UpperCase(pattern_)
                                      : wildcard::Matches(pattern_, entry.name);
        if (!matches || !folder_.kind()->IsRegularEntry(entry)) continue;
        // A match in another case only is the user's own file, or nobody's.
        const bool in_its_case = literal_ ? entry.name == pattern_ : wildcard::MatchesInItsCase(pattern_, entry.name);
        if (!in_its_case && !folder_.kind()->TakesOtherCase(entry.name)) continue;
        name_ = std::move(entry.name);
        listed_ = entry.kind == files::EntryKind::Regular;
        return Status::Ok();
    }
    listing_.reset();
    return Error{"readdir", 0, kDosNoMoreFiles};
}

// A name without wildcards names one file, however many entries match it
// in some case: the entry spelled as typed, else the first in byte order,
// as a lookup of the name takes it. Otherwise a source with "USERS.inf"
// and "USERS.INF" beside it would be copied twice onto one destination.
Status Search::ScanForOne() {
    std::optional<std::string> best;
    bool best_listed = false;
    while (listing_ != nullptr && Scan().ok()) {
        if (name_ == pattern_ || !best || (*best != pattern_ && name_ < *best)) {
            best = name_;
            best_listed = listed_;
        }
    }
    if (!best) return Error{"readdir", 0, kDosFileNotFound};
    name_ = std::move(*best);
    listed_ = best_listed;
    return Status::Ok();
}

}  // namespace host::dosfs
