// The SMB kind of drive: a folder of a share on an SMB server, every file
// service done by the server (smb.h), so that every client of the server
// and this program see each other's share modes and locks.
//
// Names go to the server as they are typed: the server finds them in any
// case itself. A held folder is its URL: the server has no handle on a
// folder to open names relative to.
// XXX: a folder renamed on the server during a run is not followed; the
// names then go where its URL leads.
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/kinds.h"
#include "files/smb/smb.h"
#include "host/ending.h"
#include "host/sys.h"

namespace host::files {
namespace {

// The numbers files on a server go by: a descriptor of /dev/null each, so
// that no local file can have the same number, and nothing but the
// number is ever done with it.
int ReserveNumber() {
    static const int null = Sys().open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
    if (null < 0) return -1;
    return Sys().fcntl_int(null, F_DUPFD_CLOEXEC, 3);
}

struct timespec Now() {
    struct timespec now {};
    Sys().clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

std::string Joined(const std::string& folder_url, std::string_view name) {
    return folder_url + "/" + smb::EncodePart(name);
}

// An open file on the server. A time set through it would be replaced at
// its close, so it is set after the close, by name, while the name still
// shows the file as it was left (its length).
class SmbFile final : public File {
public:
    SmbFile(smb::File file, std::string url, std::string share, smb::Info info, int number)
        : file_(file),
          url_(std::move(url)),
          share_(std::move(share)),
          info_(info),
          number_(number),
          length_(info.size) {}
    ~SmbFile() override {
        if (file_ != nullptr) (void)smb::Close(file_);
        if (number_ >= 0) Sys().close(number_);
    }

    Result<std::size_t> ReadAt(std::uint64_t pos, char* buf, std::size_t len) override {
        return smb::ReadAt(file_, pos, buf, len);
    }

    Result<std::size_t> WriteAt(std::uint64_t pos, const char* buf, std::size_t len) override {
        const Status put = smb::WriteAt(file_, pos, buf, len);
        if (!put.ok()) return put.error;
        length_ = std::max(length_, pos + len);
        return Result<std::size_t>::Ok(len);
    }

    // The server checks every read against its clients' locks itself.
    Status ProbeAt(std::uint64_t, std::uint64_t) override { return Status::Ok(); }

    Status Truncate(std::uint64_t len) override {
        const Status cut = smb::Truncate(file_, len);
        if (cut.ok()) length_ = len;
        return cut;
    }

    struct timespec ModifiedAtOpen() const override {
        return info_.modified;
    }
    std::uint64_t LengthAtOpen() const override { return info_.size; }
    // The server keeps no Unix modes: a copy gets what the server gives.
    unsigned ModeAtOpen() const override { return 0644; }

    Status SetModTime(struct timespec mtime) override {
        stamp_ = mtime;
        return Status::Ok();
    }

    Status Close() override {
        smb::File file = file_;
        file_ = nullptr;
        const Status closed = smb::Close(file);
        if (closed.ok() && stamp_) {
            const Result<smb::Info> now = smb::Stat(url_);
            if (now.ok() && now.value.kind == smb::Kind::Regular && now.value.size == length_)
                (void)smb::SetModified(url_, *stamp_);
        }
        if (number_ >= 0) Sys().close(number_);
        number_ = -1;
        return closed;
    }

    // Inside one share the server copies itself (SMB2 copy-chunk); it stops
    // at a range another client has locked (dos 5, Refusal::Lock).
    Result<std::size_t> CopyTo(File& to, std::uint64_t from_pos, std::uint64_t to_pos, std::size_t len) override {
        auto* other = dynamic_cast<SmbFile*>(&to);
        if (other == nullptr || other->share_ != share_) return SysError("smbc_splice", EXDEV);
        const std::uint64_t left = info_.size > from_pos ? info_.size - from_pos : 0;
        const std::uint64_t want = std::min<std::uint64_t>(len, left);
        if (want == 0) return Result<std::size_t>::Ok(0);
        const Status copied = smb::CopyRange(file_, from_pos, other->file_, to_pos, want);
        if (!copied.ok()) return copied.error;
        other->length_ = std::max(other->length_, to_pos + want);
        return Result<std::size_t>::Ok(static_cast<std::size_t>(want));
    }

    bool CanCopyTo(const File& to) const override {
        const auto* other = dynamic_cast<const SmbFile*>(&to);
        return other != nullptr && other->share_ == share_;
    }

    int Number() const override { return number_; }

    bool OnServer() const override { return true; }

    // A signal cannot reach the server from its handler: the removal waits
    // for the program's next call (host/ending.h). Until then the server
    // keeps everybody else out of the file, held deny-all.
    void RemoveIfEnded() override { ending::RemoveLaterIfEnded(&SmbFile::RemoveUnfinished, this); }

private:
    static void RemoveUnfinished(void* self) {
        auto* file = static_cast<SmbFile*>(self);
        if (file->file_ != nullptr) (void)smb::Close(file->file_);
        file->file_ = nullptr;
        (void)smb::Unlink(file->url_);
    }

    smb::File file_;
    std::string url_;
    std::string share_;  // smb://server[:port]/share: a copy inside it is the server's own
    smb::Info info_;     // as the file was when it was opened
    int number_;
    std::uint64_t length_;  // as this handle left it
    std::optional<struct timespec> stamp_;
};

class VectorListing final : public Listing {
public:
    explicit VectorListing(std::vector<smb::Entry> entries) : entries_(std::move(entries)) {}
    bool Next(ListedEntry& entry) override {
        if (next_ >= entries_.size()) return false;
        const smb::Entry& e = entries_[next_++];
        entry.name = e.name;
        entry.kind = e.kind == smb::Kind::Regular     ? EntryKind::Regular
                     : e.kind == smb::Kind::Directory ? EntryKind::Directory
                                                      : EntryKind::Other;
        return true;
    }

private:
    std::vector<smb::Entry> entries_;
    std::size_t next_ = 0;
};

class SmbFolder final : public Folder {
public:
    SmbFolder(std::string url, std::string share) : url_(std::move(url)), share_(std::move(share)) {}

    Result<std::unique_ptr<File>> Open(std::string_view name, Access access, Share share, NameCase, Expect) override {
        const std::string url = Joined(url_, name);
        Result<smb::File> opened = smb::Open(url, access, share);
        if (!opened.ok()) return opened.error;
        // A handle that may only write cannot be asked; its open made no
        // copy of anything, so its time and length matter to nobody.
        smb::Info info;
        if (access != Access::Write) {
            const Result<smb::Info> got = smb::Stat(opened.value);
            if (!got.ok()) {
                (void)smb::Close(opened.value);
                return got.error;
            }
            info = got.value;
        }
        return Handed(opened.value, url, info);
    }

    Result<std::unique_ptr<File>> Create(std::string_view name, NameCase, unsigned, bool* made_new) override {
        const std::string url = Joined(url_, name);
        Result<smb::File> made = smb::Create(url, smb::Make::NewOnly);
        const bool fresh = made.ok();
        if (!fresh && made.error.err == EEXIST) made = smb::Create(url, smb::Make::NewOrCut);
        if (!made.ok()) return made.error;
        if (made_new != nullptr) *made_new = fresh;
        smb::Info info;
        info.kind = smb::Kind::Regular;
        info.modified = Now();
        return Handed(made.value, url, info);
    }

    Status Delete(std::string_view name) override { return smb::Unlink(Joined(url_, name)); }

    // The server finds a name in any case and holds no two that differ in
    // case alone.
    bool HasCaseTwin(std::string_view) override { return false; }

    Result<std::unique_ptr<Listing>> List() override {
        Result<std::vector<smb::Entry>> entries = smb::List(url_);
        if (!entries.ok()) return entries.error;
        return Result<std::unique_ptr<Listing>>::Ok(std::make_unique<VectorListing>(std::move(entries.value)));
    }

    bool IsRegularEntry(const ListedEntry& entry) override { return entry.kind == EntryKind::Regular; }

    // Whose name it is, the server knows: it answers for its clients.
    bool TakesOtherCase(std::string_view) override { return true; }

    std::string HostPath(std::string_view) const override { return ""; }

    // XXX: the server tells no file's identity; the name's file gets the
    // time, whichever it is by then.
    void StampNowIfStill(std::string_view name, const File&) override {
        (void)smb::SetModified(Joined(url_, name), Now());
    }

private:
    Result<std::unique_ptr<File>> Handed(smb::File file, const std::string& url, const smb::Info& info) {
        const int number = ReserveNumber();
        if (number < 0) {
            const int err = errno;
            (void)smb::Close(file);
            return SysError("fcntl(F_DUPFD_CLOEXEC)", err);
        }
        return Result<std::unique_ptr<File>>::Ok(std::make_unique<SmbFile>(file, url, share_, info, number));
    }

    std::string url_;
    std::string share_;
};

// smb://server[:port]/share[/folder] as a drive.
class SmbDrive final : public Drive {
public:
    SmbDrive(std::string server, int port, std::string share, std::string folder)
        : server_(std::move(server)), port_(port), share_(std::move(share)), folder_(std::move(folder)) {}

    Result<std::unique_ptr<Folder>> Hold(const Located& path) override {
        const std::string url = UrlOf(path);
        const Result<smb::Info> info = smb::Stat(url);
        if (!info.ok()) {
            if (info.error.dos == kDosFileNotFound) return Error{info.error.call, info.error.err, kDosPathNotFound};
            return info.error;
        }
        if (info.value.kind != smb::Kind::Directory) return Error{"smbc_stat", ENOTDIR, kDosPathNotFound};
        return Result<std::unique_ptr<Folder>>::Ok(std::make_unique<SmbFolder>(url, ShareUrl()));
    }

    bool IsDirectory(const Located& path) override {
        const Result<smb::Info> info = smb::Stat(UrlOf(path));
        return info.ok() && info.value.kind == smb::Kind::Directory;
    }

    int Readiness() override { return smb::Ready(ShareUrl()).ok() ? 0 : 2; }

private:
    std::string ShareUrl() const { return smb::Url(server_, port_, share_); }

    std::string UrlOf(const Located& path) const {
        std::string inside = folder_;
        for (std::string_view part : path.parts) {
            if (!inside.empty()) inside += '/';
            inside.append(part);
        }
        return smb::Url(server_, port_, share_, inside);
    }

    std::string server_;
    int port_;
    std::string share_;
    std::string folder_;  // below the share, parts split by '/', not encoded
};

}  // namespace

// smb://server[:port]/share[/folder...]; nothing for a root that is not one.
std::unique_ptr<Drive> MakeSmbDrive(std::string_view root) {
    constexpr std::string_view kScheme = "smb://";
    if (root.substr(0, kScheme.size()) != kScheme) return nullptr;
    root.remove_prefix(kScheme.size());
    const std::size_t slash = root.find('/');
    if (slash == std::string_view::npos || slash == 0) return nullptr;
    std::string_view host = root.substr(0, slash);
    root.remove_prefix(slash + 1);
    int port = 0;
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(']') == std::string_view::npos) {
        const std::string_view digits = host.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return nullptr;
        for (char c : digits) {
            if (c < '0' || c > '9') return nullptr;
            port = port * 10 + (c - '0');
        }
        if (port == 0 || port > 65535) return nullptr;
        host = host.substr(0, colon);
    }
    const std::size_t end = root.find('/');
    const std::string_view share = root.substr(0, end);
    if (host.empty() || share.empty()) return nullptr;
    std::string folder;
    std::string_view rest = end == std::string_view::npos ? std::string_view() : root.substr(end + 1);
    while (!rest.empty()) {
        const std::size_t cut = rest.find('/');
        const std::string_view part = rest.substr(0, cut);
        if (!part.empty()) {
            if (!folder.empty()) folder += '/';
            folder.append(part);
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return std::make_unique<SmbDrive>(std::string(host), port, std::string(share), std::move(folder));
}

}  // namespace host::files
