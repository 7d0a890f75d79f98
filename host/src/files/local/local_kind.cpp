// The local kind of drive: a folder of this host. Folders are held by an
// O_PATH descriptor and every name is opened relative to it (openat), so a
// folder renamed, or replaced by a link, while a run works in it cannot
// send its files elsewhere. Files are opened under the sharing modes of
// share.cpp; names are found exactly, else in another case (dir_index).
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <string>

#include "files/kinds.h"
#include "files/local/dir_index.h"
#include "files/local/share.h"
#include "files/local/walk.h"
#include "host/caches.h"
#include "host/clock.h"
#include "host/ending.h"
#include "host/sys.h"
#include "names/drive_table.h"

namespace host::files {
namespace {

bool IsDiskFull(int err) { return DosCodeForErrno(err) == kDosDiskFull; }

bool TooFar(std::uint64_t pos) { return pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()); }

// An open file of this host: its descriptor and what its open found.
class LocalFile final : public File {
public:
    explicit LocalFile(const share::Opened& opened) : fd_(opened.fd), record_(opened.record) {}
    ~LocalFile() override {
        if (fd_ >= 0) (void)share::Close(fd_);
    }

    Result<std::size_t> ReadAt(std::uint64_t pos, char* buf, std::size_t len) override {
        if (TooFar(pos)) return SysError("pread", EINVAL);
        for (;;) {
            const ssize_t n = Sys().pread(fd_, buf, len, static_cast<off_t>(pos));
            if (n >= 0) return Result<std::size_t>::Ok(static_cast<std::size_t>(n));
            if (errno != EINTR) return SysError("pread", errno);
        }
    }

    // A full disk after some bytes is a short count, which the caller sees
    // as such; a full disk before any byte is an error of its own.
    Result<std::size_t> WriteAt(std::uint64_t pos, const char* buf, std::size_t len) override {
        std::size_t done = 0;
        while (done < len) {
            if (TooFar(pos + done)) return SysError("pwrite", EFBIG);
            const ssize_t n = Sys().pwrite(fd_, buf + done, len - done, static_cast<off_t>(pos + done));
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            const int err = n == 0 ? ENOSPC : errno;
            if (err == EINTR) continue;
            if (IsDiskFull(err) && done > 0) break;
            return SysError("pwrite", err);
        }
        return Result<std::size_t>::Ok(done);
    }

    Status ProbeAt(std::uint64_t pos, std::uint64_t len) override { return share::ProbeRange(fd_, pos, len); }

    Status Truncate(std::uint64_t len) override {
        if (TooFar(len)) return SysError("ftruncate", EINVAL);
        if (Sys().ftruncate(fd_, static_cast<off_t>(len)) != 0) return SysError("ftruncate", errno);
        return Status::Ok();
    }

    struct timespec ModifiedAtOpen() const override {
        return record_.modified;
    }
    std::uint64_t LengthAtOpen() const override { return static_cast<std::uint64_t>(record_.size); }
    unsigned ModeAtOpen() const override { return record_.mode & 0777; }

    Status SetModTime(struct timespec mtime) override {
        const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
        if (Sys().futimens(fd_, times) != 0) return SysError("futimens", errno);
        return Status::Ok();
    }

    Status Close() override {
        const int fd = fd_;
        fd_ = -1;
        return share::Close(fd);
    }

    Result<std::size_t> CopyTo(File& to, std::uint64_t from_pos, std::uint64_t to_pos, std::size_t len) override {
        auto* other = dynamic_cast<LocalFile*>(&to);
        if (other == nullptr) return SysError("copy_file_range", EXDEV);
        if (TooFar(from_pos) || TooFar(to_pos)) return SysError("copy_file_range", EINVAL);
        for (;;) {
            off_t in = static_cast<off_t>(from_pos), out = static_cast<off_t>(to_pos);
            const ssize_t n = Sys().copy_file_range(fd_, &in, other->fd_, &out, len, 0);
            if (n >= 0) return Result<std::size_t>::Ok(static_cast<std::size_t>(n));
            if (errno != EINTR) return SysError("copy_file_range", errno);
        }
    }

    // SEEK_DATA and SEEK_HOLE (the descriptor's offset is nobody's: reads
    // and writes take theirs). A file system that knows no holes says so
    // (EINVAL) and is all data.
    Extent ExtentAt(std::uint64_t pos) override {
        const std::uint64_t end = LengthAtOpen();
        if (pos >= end || TooFar(pos)) return Extent{false, 0};
        const off_t data = Sys().lseek(fd_, static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0) return errno == ENXIO ? Extent{true, end - pos} : Extent{false, end - pos};
        if (static_cast<std::uint64_t>(data) > pos) return Extent{true, std::min<std::uint64_t>(data, end) - pos};
        const off_t hole = Sys().lseek(fd_, static_cast<off_t>(pos), SEEK_HOLE);
        if (hole < 0) return Extent{false, end - pos};
        return Extent{false, std::min<std::uint64_t>(hole, end) - pos};
    }

    bool MayHoldHoles() const override {
        return static_cast<std::uint64_t>(record_.blocks) * 512 < static_cast<std::uint64_t>(record_.size);
    }

    bool CanCopyTo(const File& to) const override {
        const auto* other = dynamic_cast<const LocalFile*>(&to);
        return other != nullptr && other->record_.dev == record_.dev;
    }

    bool IsNamedBy(const struct stat& entry) const override {
        return entry.st_dev == record_.dev && entry.st_ino == record_.ino;
    }

    int Number() const override { return fd_; }

    void RemoveIfEnded() override { ending::RemoveIfEnded(fd_); }

private:
    int fd_;
    share::OpenRecord record_;
};

EntryKind KindOf(unsigned char type) {
    switch (type) {
    case DT_REG: return EntryKind::Regular;
    case DT_DIR: return EntryKind::Directory;
    case DT_LNK:
    case DT_UNKNOWN: return EntryKind::Unknown;
    default: return EntryKind::Other;
    }
}

// A folder's entries as its directory stream gives them.
class LocalListing final : public Listing {
public:
    explicit LocalListing(DIR* stream) : stream_(stream) {}
    ~LocalListing() override { Sys().closedir(stream_); }
    bool Next(ListedEntry& entry) override {
        const struct dirent* e = Sys().readdir(stream_);
        if (e == nullptr) return false;
        entry.name = e->d_name;
        entry.kind = KindOf(e->d_type);
        return true;
    }

private:
    DIR* stream_;
};

// How a name was found in a folder: its spelling there and what the last
// look at it saw.
struct Found {
    std::string spelling;
    PriorLstat prior;
};

PriorLstat LookAt(int dir, const std::string& name) {
    PriorLstat prior;
    if (Sys().fstatat(dir, name.c_str(), &prior.st, AT_SYMLINK_NOFOLLOW) == 0) {
        prior.seen = PriorLstat::Seen::Present;
    } else {
        prior.seen = PriorLstat::Seen::Missing;
        prior.err = errno;
    }
    return prior;
}

// A name that Open has just found missing. A create of the same name that
// follows at once (a copy tests for its destination, then makes it) takes
// it as found: at once means no other open, create or delete in this
// folder in between, and within a millisecond of that open's look. The
// create then goes where a look that moment later would have sent it, and
// its O_EXCL still tells whether the file came meanwhile.
constexpr std::int64_t kMissingFreshNs = 1'000'000;

// What a folder lets users other than its owner do (see share.cpp).
struct Rights {
    bool others_write = false;
    bool sticky = false;
};

Rights RightsOf(const struct stat& st) {
    return Rights{(st.st_mode & (S_IWGRP | S_IWOTH)) != 0, (st.st_mode & S_ISVTX) != 0};
}

class LocalFolder final : public Folder {
public:
    LocalFolder(int fd, std::string path, Rights rights) : fd_(fd), path_(std::move(path)), rights_(rights) {}
    ~LocalFolder() override { Sys().close(fd_); }

    Result<std::unique_ptr<File>> Open(std::string_view name, Access access, Share share, NameCase last,
                                       Expect expect) override {
        if (TooLong(name)) return TooLongError();
        const std::int64_t looked_at = clock::MonotonicNanoseconds();
        Found found = Find(name, last, expect);
        if (found.prior.seen == PriorLstat::Seen::Missing && caches::On()) {
            missing_ = found;
            missing_last_ = last;
            missing_at_ = looked_at;
        } else {
            missing_at_ = -1;
        }
        return Opened(share::OpenShared(At(found.spelling), access, share, found.prior));
    }

    Result<std::unique_ptr<File>> Create(std::string_view name, NameCase last, unsigned mode, bool* made_new) override {
        if (TooLong(name)) return TooLongError();
        Found found = TakeMissing(name, last) ? std::move(missing_) : Find(name, last, Expect::Either);
        bool made = false;
        Result<std::unique_ptr<File>> created =
            Opened(share::CreateShared(At(found.spelling), found.prior, &made, mode));
        if (made) dir_index::NoteCreated(Dir(), found.spelling);
        if (made_new != nullptr) *made_new = made;
        return created;
    }

    Status Delete(std::string_view name) override {
        missing_at_ = -1;
        if (TooLong(name)) return TooLongError();
        Found found = Find(name, NameCase::Any, Expect::Either);
        return share::Delete(At(found.spelling), found.prior);
    }

    bool HasCaseTwin(std::string_view name) override {
        const Found found = Find(name, NameCase::Any, Expect::Existing);
        // The remembered entries count every kind of entry: a folder "DATA"
        // beside the file "data" is no twin, and a file found in another
        // case must then still be replaced in place.
        return dir_index::HasSeveral(Dir(), found.spelling) && HasOrdinaryTwin(found.spelling);
    }

    Result<std::unique_ptr<Listing>> List() override {
        DIR* stream = dir_index::OpenStream(Dir());
        if (stream == nullptr) {
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR) return Error{"opendir", err, kDosPathNotFound};
            return SysError("opendir", err);
        }
        return Result<std::unique_ptr<Listing>>::Ok(std::make_unique<LocalListing>(stream));
    }

    // The directory says what most entries are; only links (which count as
    // what they point to) and entries of unknown type need a look.
    bool IsRegularEntry(const ListedEntry& entry) override {
        if (entry.kind == EntryKind::Regular) return true;
        if (entry.kind != EntryKind::Unknown) return false;
        struct stat st;
        return Sys().fstatat(fd_, entry.name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
    }

    bool TakesOtherCase(std::string_view entry) override {
        if (!rights_.others_write) return true;
        struct stat st;
        const std::string name(entry);
        return Sys().fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == geteuid();
    }

    std::string HostPath(std::string_view name) const override {
        if (name.empty()) return path_;
        std::string path = path_;
        if (path != "/") path += '/';
        path.append(name);
        return path;
    }

    // Only while the name leads to that very file, looked at before the
    // open and through it.
    void StampNowIfStill(std::string_view name, const File& was) override {
        const std::string entry = Find(name, NameCase::Any, Expect::Existing).spelling;
        struct stat st;
        if (Sys().fstatat(fd_, entry.c_str(), &st, 0) != 0 || !was.IsNamedBy(st)) return;
        Result<share::Opened> opened = share::OpenShared(At(entry), Access::Write, Share::Compat);
        if (!opened.ok()) return;
        const share::OpenRecord& now = opened.value.record;
        if (now.dev == st.st_dev && now.ino == st.st_ino) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
            Sys().futimens(opened.value.fd, times);
        }
        (void)share::Close(opened.value.fd);
    }

private:
    dir_index::Dir Dir() const { return {fd_, path_}; }
    share::At At(const std::string& name) const { return {fd_, name.c_str(), rights_.others_write, rights_.sticky}; }

    // A name the host could not name by path is too long for it, as it
    // would be for every program that is given its path.
    bool TooLong(std::string_view name) const {
        return name.size() > NAME_MAX || path_.size() + 1 + name.size() >= PATH_MAX;
    }
    static Error TooLongError() { return Error{"name", ENAMETOOLONG, kDosPathNotFound}; }

    static Result<std::unique_ptr<File>> Opened(Result<share::Opened> opened) {
        if (!opened.ok()) return opened.error;
        return Result<std::unique_ptr<File>>::Ok(std::make_unique<LocalFile>(opened.value));
    }

    // The name as the folder spells it: exactly, else the entry that
    // matches it in another case, else as given (a file about to be
    // created keeps its case). The name is looked at first, unless the
    // caller expects it not to be there (a copy's new destination): then
    // the remembered entries answer first, and a name they do not hold
    // costs no look at it.
    Found Find(std::string_view name, NameCase last, Expect expect) {
        Found found{std::string(name), {}};
        if (name.empty()) {
            found.prior = PriorLstat{PriorLstat::Seen::Missing, ENOENT, {}};
            return found;
        }
        if (expect == Expect::Listed) {
            found.prior.seen = PriorLstat::Seen::Listed;
            return found;
        }
        if (last == NameCase::Any && expect == Expect::New && caches::On()) {
            const dir_index::Lookup entry = dir_index::Find(Dir(), name);
            switch (entry.found) {
            case dir_index::Found::Exact: return found;
            case dir_index::Found::Folded:
                if (TakesOtherCase(entry.name)) {
                    found.spelling = entry.name;
                } else {
                    found.prior = PriorLstat{PriorLstat::Seen::Missing, ENOENT, {}};
                }
                return found;
            case dir_index::Found::None: found.prior = PriorLstat{PriorLstat::Seen::Missing, ENOENT, {}}; return found;
            case dir_index::Found::Maybe:
            case dir_index::Found::Unknown:
            case dir_index::Found::NoDirectory: break;
            }
        }
        return LookThenMatch(found, last);
    }

    Found& LookThenMatch(Found& found, NameCase last) {
        found.prior = LookAt(fd_, found.spelling);
        if (found.prior.seen == PriorLstat::Seen::Present || last == NameCase::Exact) return found;
        std::string match = dir_index::MatchIgnoringCase(Dir(), found.spelling);
        if (!match.empty() && TakesOtherCase(match)) {
            found.spelling = std::move(match);
            found.prior = {};
        }
        return found;
    }

    bool TakeMissing(std::string_view name, NameCase last) {
        const bool fresh = missing_at_ >= 0 && missing_.spelling == name && missing_last_ == last &&
                           clock::MonotonicNanoseconds() - missing_at_ < kMissingFreshNs;
        missing_at_ = -1;
        return fresh;
    }

    // True when the folder holds an ordinary file, other than name itself,
    // whose name differs from name only in the case of a-z.
    bool HasOrdinaryTwin(const std::string& name) {
        DIR* d = dir_index::OpenStream(Dir());
        if (d == nullptr) return false;
        const std::string folded = dir_index::Folded(name);
        bool twin = false;
        while (struct dirent* e = Sys().readdir(d)) {
            const std::string_view entry = e->d_name;
            if (entry == name || entry.empty() || entry[0] == '.' || dir_index::Folded(entry) != folded) continue;
            if (IsRegularEntry(ListedEntry{std::string(entry), KindOf(e->d_type)})) {
                twin = true;
                break;
            }
        }
        Sys().closedir(d);
        return twin;
    }

    int fd_;            // O_PATH, O_DIRECTORY
    std::string path_;  // the host path it was held by, naming it in the remembered entries
    Rights rights_;     // as the folder was when it was held
    Found missing_;     // the name Open last found missing, while missing_at_ >= 0
    NameCase missing_last_ = NameCase::Any;
    std::int64_t missing_at_ = -1;  // monotonic ns, before that look
};

// A folder of this host as a drive.
class LocalDrive final : public Drive {
public:
    explicit LocalDrive(std::string root) : root_(std::move(root)) {}

    Result<std::unique_ptr<Folder>> Hold(const Located& path) override {
        const drives::HostPath host = drives::WalkTo(path.floor, path.parts, Expect::Existing, NameCase::Any);
        if (!host.parent_exists) return Error{"path", ENOENT, kDosPathNotFound};
        if (host.path.size() >= PATH_MAX) return Error{"name", ENAMETOOLONG, kDosPathNotFound};
        const int fd = Sys().open(host.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) {
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP)
                return Error{"open", err, kDosPathNotFound};
            return SysError("open", err);
        }
        struct stat st {};
        (void)Sys().fstat(fd, &st);
        return Result<std::unique_ptr<Folder>>::Ok(std::make_unique<LocalFolder>(fd, host.path, RightsOf(st)));
    }

    bool IsDirectory(const Located& path) override {
        const drives::HostPath host = drives::WalkTo(path.floor, path.parts, Expect::Either, NameCase::Any);
        struct stat st;
        return host.parent_exists && Sys().stat(host.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    int Readiness() override {
        struct stat st;
        if (Sys().stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 2;
        DIR* dir = Sys().opendir(root_.c_str());
        if (dir == nullptr) return 1;
        Sys().closedir(dir);
        return 0;
    }

    bool IsLocal() const override { return true; }

private:
    std::string root_;
};

}  // namespace

std::unique_ptr<Drive> MakeLocalDrive(const std::string& root) { return std::make_unique<LocalDrive>(root); }

}  // namespace host::files
