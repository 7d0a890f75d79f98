// The copy tool's file services (services.h) over the host's DOS file
// layer, with the two things they keep between calls: the one search
// record, and the exact time of the last date read (host/caches.h, 6).
#include "services.h"

#include <ctime>

#include "host/dosfs.h"
#include "host/ending.h"
#include "host/text.h"

namespace tesslan {
namespace {

// The one search record: it owns its directory stream, so the other
// services between FindFirst and FindNext leave it alone.
host::dosfs::Search search;

// The exact modification time read last by GetFileDate or GetFileTime.
// A stamp whose fields are those of this time gives the destination the
// source's time to the nanosecond, not just to the even second.
struct ReadTime {
    bool known = false;  // a time has been read
    struct timespec time {};
    DosStamp fields;
};
ReadTime last_read;

using host::text::CutAtNul;

std::int16_t DosError(const host::Error& error) { return static_cast<std::int16_t>(error.dos); }

DosStamp FieldsOf(const struct timespec& time) {
    const std::time_t seconds = time.tv_sec;
    DosStamp fields;
    // localtime_r, unlike localtime, does not look at the zone file again
    // on every call.
    std::tm local_fields{};
    const std::tm* local = localtime_r(&seconds, &local_fields);
    if (local == nullptr) return fields;
    fields.month = static_cast<std::int16_t>(local->tm_mon + 1);
    fields.day = static_cast<std::int16_t>(local->tm_mday);
    fields.year = static_cast<std::int16_t>(local->tm_year + 1900);
    fields.hour = static_cast<std::int16_t>(local->tm_hour);
    fields.minute = static_cast<std::int16_t>(local->tm_min);
    // The directory entry keeps seconds in two-second steps.
    fields.second = static_cast<std::int16_t>(local->tm_sec / 2 * 2);
    return fields;
}

bool SameFields(const DosStamp& a, const DosStamp& b) {
    return a.month == b.month && a.day == b.day && a.year == b.year && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

// Keeps the time for TimeOf and gives its six fields.
DosStamp Remember(const struct timespec& time) {
    last_read.known = true;
    last_read.time = time;
    last_read.fields = FieldsOf(time);
    return last_read.fields;
}

// A whole DOS name that is empty never reaches the system; a name in a held
// folder says its own folder's trouble first (one that could not be held)
// and then that it is empty.
bool IsEmptyWholeName(const FileName& file) { return file.folder == nullptr && CutAtNul(file.name).empty(); }

// Runs the service on a name in a held folder or on a whole DOS name.
template <typename Service>
auto ByName(const FileName& file, Service service) {
    const std::string_view name = CutAtNul(file.name);
    return file.folder != nullptr ? service(*file.folder, name) : service(name);
}

bool ReadModTime(const FileName& name, DosStamp& fields) {
    if (IsEmptyWholeName(name)) return false;
    const auto got = ByName(name, [](auto&&... at) { return host::dosfs::GetModTime(at...); });
    if (!got.ok()) return false;
    fields = Remember(got.value);
    return true;
}

struct timespec TimeOf(const DosStamp& stamp) {
    if (last_read.known && SameFields(stamp, last_read.fields)) return last_read.time;
    std::tm local{};
    const int year = stamp.year >= 1980 ? stamp.year : stamp.year + 1900;
    local.tm_year = year - 1900;
    local.tm_mon = stamp.month - 1;
    local.tm_mday = stamp.day;
    local.tm_hour = stamp.hour;
    local.tm_min = stamp.minute;
    local.tm_sec = stamp.second;
    local.tm_isdst = -1;
    struct timespec time {};
    time.tv_sec = std::mktime(&local);
    return time;
}

}  // namespace

int OpenShared(const FileName& name, Access access, Share share, std::int16_t& error, NameCase last) {
    if (IsEmptyWholeName(name)) {
        error = host::kDosFileNotFound;
        return 0;
    }
    // A name the search has just listed as a regular file needs no look
    // before its open.
    const host::drives::Expect expect = name.listed ? host::drives::Expect::Listed : host::drives::Expect::Either;
    const auto opened =
        ByName(name, [&](auto&&... at) { return host::dosfs::Open(at..., access, share, last, expect); });
    if (!opened.ok()) {
        error = DosError(opened.error);
        return 0;
    }
    error = 0;
    return opened.value;
}

int CreateFile(const FileName& name, int /*attribute*/, std::int16_t& error, NameCase last, unsigned mode) {
    // Attribute 0, an ordinary file, is the only one the copy tool gives.
    if (IsEmptyWholeName(name)) {
        error = host::kDosFileNotFound;
        return 0;
    }
    const auto created = ByName(name, [&](auto&&... at) { return host::dosfs::Create(at..., last, mode); });
    if (!created.ok()) {
        error = DosError(created.error);
        return 0;
    }
    error = 0;
    return created.value;
}

void CloseFile(int handle) { (void)host::dosfs::Close(handle); }

void CloseFile(int handle, std::int16_t& error) {
    const host::Status closed = host::dosfs::Close(handle);
    error = closed.ok() ? std::int16_t{0} : DosError(closed.error);
}

void ReadBlock(int handle, std::string& buffer, std::size_t& count, std::int16_t& error) {
    if (buffer.empty()) return;
    const auto got = host::dosfs::Read(handle, buffer.data(), buffer.size());
    if (!got.ok()) {
        count = 0;
        error = DosError(got.error);
        return;
    }
    count = got.value;
    error = count == buffer.size() ? 0 : kShortCount;
}

void WriteBlock(int handle, const std::string& buffer, std::size_t& count, std::int16_t& error) {
    if (buffer.empty()) return;
    const auto put = host::dosfs::Write(handle, buffer.data(), buffer.size());
    if (!put.ok()) {
        // A disk that is full before anything moved is a short write too.
        count = 0;
        error = put.error.dos == host::kDosDiskFull ? kShortCount : DosError(put.error);
        return;
    }
    count = put.value;
    error = count == buffer.size() ? 0 : kShortCount;
}

void SeekBlock(int handle, std::uint64_t block_size, std::uint64_t block_number) {
    (void)host::dosfs::Seek(handle, (block_number - 1) * block_size);
}

void ProbeRun(int handle, std::uint64_t length, std::int16_t& error) {
    const host::Status probe = host::dosfs::Probe(handle, length);
    error = probe.ok() ? std::int16_t{0} : DosError(probe.error);
}

// The system may move less than asked in one call. The end of the source is
// a call that moves nothing, or one that comes short where the source ended
// when it was opened (a file of one block needs no second call to tell).
void CopyRun(int from, int to, std::uint64_t length, std::uint64_t& count, std::int16_t& error) {
    count = 0;
    error = 0;
    while (count < length) {
        const auto moved = host::dosfs::CopyRange(from, to, static_cast<std::size_t>(length - count));
        if (!moved.ok()) {
            error = DosError(moved.error);
            return;
        }
        count += moved.value;
        if (moved.value == 0 || (count < length && host::dosfs::AtLengthWhenOpened(from))) {
            error = kShortCount;
            return;
        }
    }
}

bool OnOneDevice(int from, int to) { return host::dosfs::OnOneDevice(from, to); }

bool OnServer(int handle) { return host::dosfs::OnServer(handle); }

void CutAtBlock(int handle, std::uint64_t block_size, std::uint64_t block_number) {
    (void)host::dosfs::Truncate(handle, (block_number - 1) * block_size);
    SeekBlock(handle, block_size, block_number);
}

bool MayHoldHoles(int handle) { return host::dosfs::MayHoldHoles(handle); }

void ExtentAt(int handle, bool& hole, std::uint64_t& length) {
    const auto at = host::dosfs::ExtentAt(handle);
    hole = at.ok() && at.value.hole;
    length = at.ok() ? at.value.length : 0;
}

void SeekTo(int handle, std::uint64_t pos) { (void)host::dosfs::Seek(handle, pos); }

void EndFileAt(int handle, std::uint64_t length, std::int16_t& error) {
    const host::Status cut = host::dosfs::Truncate(handle, length);
    error = cut.ok() ? std::int16_t{0} : DosError(cut.error);
}

unsigned CopyMode(int handle) {
    const auto mode = host::dosfs::GetModeOf(handle);
    return (mode.ok() ? mode.value : 0644) | 0600;
}

void DeleteFile(const FileName& name, std::int16_t& error) {
    if (IsEmptyWholeName(name)) {
        error = host::kDosFileNotFound;
        return;
    }
    const auto deleted = ByName(name, [](auto&&... at) { return host::dosfs::Delete(at...); });
    error = deleted.ok() ? std::int16_t{0} : DosError(deleted.error);
}

void RemoveIfEnded(int handle) { host::dosfs::RemoveIfEnded(handle); }

void KeepIfEnded() { host::dosfs::KeepIfEnded(); }

// An open that kept meeting another opener's lease found the file there
// and in use (a file server's client holding an oplock it does not give
// up): it exists, so the test of the destination reports it as in use.
bool FileExists(const FileName& name, NameCase last) {
    if (IsEmptyWholeName(name)) return false;
    const auto opened = ByName(name, [&](auto&&... at) {
        return host::dosfs::Open(at..., Access::Read, Share::DenyNone, last, host::drives::Expect::New);
    });
    if (!opened.ok()) return host::dosfs::KeptOutByLease(opened.error);
    CloseFile(opened.value);
    return true;
}

bool HasCaseTwin(const FileName& name) {
    return !IsEmptyWholeName(name) && ByName(name, [](auto&&... at) { return host::dosfs::HasCaseTwin(at...); });
}

bool IsDirectory(std::string_view path) {
    path = CutAtNul(path);
    return !path.empty() && host::dosfs::IsDirectory(path);
}

void FindFirst(std::string_view pattern, int /*attribute*/, std::int16_t& error) {
    // The host search finds ordinary files only, which is what attribute 0
    // asks for; the copy tool gives no other attribute.
    pattern = CutAtNul(pattern);
    if (pattern.empty()) {
        error = kEmptySearch;
        return;
    }
    const auto found = search.First(pattern);
    error = found.ok() ? std::int16_t{0} : DosError(found.error);
}

void FindNext(std::int16_t& error) {
    const auto found = search.Next();
    error = found.ok() ? std::int16_t{0} : DosError(found.error);
}

std::string GetFoundName() { return std::string(CutAtNul(search.Name())); }

const host::dosfs::Folder& SearchFolder() { return search.InFolder(); }

bool FoundListed() { return search.FoundListed(); }

void GetFileDate(const FileName& name, DosStamp& stamp) {
    DosStamp fields;
    if (!ReadModTime(name, fields)) {
        stamp.month = -1;
        return;
    }
    stamp.month = fields.month;
    stamp.day = fields.day;
    stamp.year = fields.year;
}

void GetFileTime(const FileName& name, DosStamp& stamp) {
    DosStamp fields;
    if (!ReadModTime(name, fields)) {
        stamp.hour = -1;
        return;
    }
    stamp.hour = fields.hour;
    stamp.minute = fields.minute;
    stamp.second = fields.second;
}

void GetFileDateTime(const FileName& name, DosStamp& stamp) {
    if (!ReadModTime(name, stamp)) {
        stamp.month = -1;
        stamp.hour = -1;
    }
}

void SetFileStamp(const FileName& name, DosStamp& stamp) {
    const struct timespec time = TimeOf(stamp);
    if (IsEmptyWholeName(name) ||
        !ByName(name, [&](auto&&... at) { return host::dosfs::SetModTime(at..., time); }).ok())
        stamp.month = -1;
}

void GetFileDateTime(int handle, DosStamp& stamp) {
    if (handle > 0) {
        if (const auto got = host::dosfs::GetModTimeOf(handle); got.ok()) {
            stamp = Remember(got.value);
            return;
        }
    }
    stamp.month = -1;
    stamp.hour = -1;
}

void SetFileStamp(int handle, DosStamp& stamp) {
    if (handle <= 0 || !host::dosfs::SetModTimeOf(handle, TimeOf(stamp)).ok()) stamp.month = -1;
}

void CloseStampedFile(int handle, const FileName& name, std::int16_t& error) {
    const host::Status closed = ByName(name, [&](auto&&... at) { return host::dosfs::CloseStamped(handle, at...); });
    error = closed.ok() ? std::int16_t{0} : DosError(closed.error);
}

int DriveReady(std::string_view drive) {
    if (drive.empty()) return 3;
    return host::dosfs::DriveReady(drive.front());
}

}  // namespace tesslan
