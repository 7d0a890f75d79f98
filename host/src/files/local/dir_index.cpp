// A name that does not exist as typed (every new destination) is looked up
// case-insensitively, which means reading its whole directory. Done for
// every file of a copy into one directory, that costs n^2 for n files, so
// the folded names of the directories read are kept and reused while the
// directory is what it was at the read.
//
// "What it was" is told by the directory's device, inode, modification and
// change times, all the file system's own. Its timestamps are coarse (one
// clock tick), so a change made in the same tick as a read can leave them
// as they were. Whether that tick is over is never told by comparing this
// host's clock with the directory's times: a file server's clock may run
// behind (a directory just changed would look settled) or ahead. Only this
// host's monotonic clock is read, against itself (the "racy" entries of
// git's index meet the same limit, hence kRacy):
//
//   * a read counts (is trusted) only when the directory had already shown
//     the same times kRacy before it: that tick is over by then, and any
//     later change leaves other times. Until then every lookup reads the
//     directory again;
//   * a trusted read is used for kMaxAge at most, which bounds how long a
//     change that kept the times could go unseen (a tick coarser than
//     kRacy, a server that keeps its own times);
//   * what this program creates itself is added as it is created
//     (NoteCreated), and the times the directory shows at the next lookup
//     are taken as the index's own, so its own work keeps the index usable
//     without a look of its own at each creation. Those times would also
//     cover a change by another program made since the index was last
//     found current, so a creation counts only when that was a moment ago
//     (kRacy), as it is when the creation's own lookup went through the
//     index (otherwise the index is dropped), and its times are taken only
//     within a moment of it. A change by another program within those
//     moments could be missed, for kMaxAge at most; the lookup is a race
//     with such a change anyway.
//
// Memory stays bounded whatever the size of the directories: a directory
// whose names would take more than kMaxNameBytes keeps instead a filter of
// a fixed size that tells the folded names surely not there (each new
// destination), and a second one for the folded names that may be there
// in several spellings. A name the filter may hold is looked at, and its
// spellings read from the directory when asked for. All indexes together
// are kept within kBudget, the least recently used given up first.
// XXX: past the budget, each name found only in another case costs a pass
// over the directory, and beyond about 150,000 names the filter's false
// hits make new names cost one too.
#include "files/local/dir_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "host/caches.h"
#include "host/clock.h"
#include "host/sys.h"
#include "host/text.h"

namespace host::dir_index {
namespace {

constexpr std::int64_t kRacyNs = 20'000'000;       // 20 ms: a few coarse ticks
constexpr std::int64_t kMaxAgeNs = 1'000'000'000;  // 1 s
constexpr std::size_t kMaxDirs = 64;
constexpr std::size_t kNameCost = 96;                      // a kept name's bytes beside its letters
constexpr std::size_t kMaxNameBytes = 128 * 1024;          // one directory's names, before a filter stands for them
constexpr std::size_t kFilterBits = std::size_t{1} << 21;  // 256 KiB: few false hits up to ~150,000 names
constexpr std::size_t kTwinBits = std::size_t{1} << 16;
constexpr int kProbes = 6;
constexpr std::size_t kBudget = 1024 * 1024;

// The names of one folded form: the first in byte order, and whether the
// directory holds more than one (then only a look tells whether a given
// spelling is among them).
struct Spellings {
    std::string first;
    bool several = false;
};

// The directory's state as its file system tells it.
struct Times {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
};

using Bits = std::vector<std::uint64_t>;

struct Index {
    Times times;
    std::int64_t seen_since = 0;      // monotonic, since when the directory has shown these times
    std::int64_t read_at = 0;         // monotonic, when the directory was read
    std::int64_t checked_at = 0;      // monotonic, when it was last found as read
    std::int64_t own_change_at = -1;  // monotonic, when this program last made a name in it, its times not yet taken
    bool trusted = false;
    std::unordered_map<std::string, Spellings> by_folded;
    std::size_t name_bytes = 0;  // what by_folded takes, roughly
    Bits names;                  // once by_folded was given up: the folded names that may be there
    Bits twins;                  // and those that may be there in several spellings
    std::size_t Cost() const { return sizeof(Index) + name_bytes + (names.size() + twins.size()) * 8; }
};

std::unordered_map<std::string, Index>& Indexes() {
    static std::unordered_map<std::string, Index> indexes;
    return indexes;
}

std::int64_t Ns(const struct timespec& ts) { return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec; }

Times TimesOf(const struct stat& st) { return Times{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim}; }

bool Same(const Times& a, const Times& b) {
    return a.dev == b.dev && a.ino == b.ino && Ns(a.mtime) == Ns(b.mtime) && Ns(a.ctime) == Ns(b.ctime);
}

// Times in whole seconds (FAT, SMB, older file systems): two changes in one
// second leave the same times, longer than the rules above cover.
bool Coarse(const Times& t) { return t.mtime.tv_nsec == 0 || t.ctime.tv_nsec == 0; }

// kProbes bits of a filter for one folded name, by double hashing.
template <typename Each>
void ForEachBit(const std::string& folded, std::size_t bits, Each each) {
    const std::uint64_t h1 = std::hash<std::string>{}(folded);
    std::uint64_t h2 = h1 * 0x9e3779b97f4a7c15ULL;
    h2 = (h2 ^ (h2 >> 29)) | 1;
    for (int i = 0; i < kProbes; ++i) each((h1 + static_cast<std::uint64_t>(i) * h2) % bits);
}

void SetBits(Bits& filter, const std::string& folded) {
    ForEachBit(folded, filter.size() * 64, [&filter](std::uint64_t bit) { filter[bit / 64] |= 1ULL << (bit % 64); });
}

bool MayHold(const Bits& filter, const std::string& folded) {
    bool all = true;
    ForEachBit(folded, filter.size() * 64,
               [&](std::uint64_t bit) { all = all && (filter[bit / 64] & (1ULL << (bit % 64))) != 0; });
    return all;
}

// The names outgrew their share: the filters stand for them from now on.
void GiveUpNames(Index& index) {
    index.names.assign(kFilterBits / 64, 0);
    index.twins.assign(kTwinBits / 64, 0);
    for (const auto& [folded, spellings] : index.by_folded) {
        SetBits(index.names, folded);
        if (spellings.several) SetBits(index.twins, folded);
    }
    std::unordered_map<std::string, Spellings>().swap(index.by_folded);
    index.name_bytes = 0;
}

void Add(Index& index, std::string_view name) {
    std::string folded = Folded(name);
    if (!index.names.empty()) {
        if (MayHold(index.names, folded)) SetBits(index.twins, folded);
        SetBits(index.names, folded);
        return;
    }
    auto [it, added] = index.by_folded.try_emplace(std::move(folded), Spellings{std::string(name), false});
    if (added) {
        index.name_bytes += kNameCost + 2 * name.size();
        if (index.name_bytes > kMaxNameBytes) GiveUpNames(index);
        return;
    }
    if (it->second.first == name) return;
    it->second.several = true;
    if (name < it->second.first) it->second.first = name;
}

bool StatDir(const Dir& dir, struct stat* st) {
    const int got = dir.fd >= 0 ? Sys().fstat(dir.fd, st) : Sys().stat(dir.path.c_str(), st);
    return got == 0 && S_ISDIR(st->st_mode);
}

bool Read(const Dir& dir, Index& index) {
    DIR* d = OpenStream(dir);
    if (d == nullptr) return false;
    while (struct dirent* e = Sys().readdir(d)) Add(index, e->d_name);
    Sys().closedir(d);
    return true;
}

// Gives up the least recently used other indexes while all of them take
// more than the budget.
void Trim(const std::string& keep) {
    auto& indexes = Indexes();
    for (;;) {
        std::size_t total = 0;
        auto oldest = indexes.end();
        for (auto it = indexes.begin(); it != indexes.end(); ++it) {
            total += it->second.Cost();
            if (it->first != keep && (oldest == indexes.end() || it->second.checked_at < oldest->second.checked_at))
                oldest = it;
        }
        if (total <= kBudget || oldest == indexes.end()) return;
        indexes.erase(oldest);
    }
}

// What one pass over the directory tells of name, keeping nothing: the
// plain lookup, with the caches off or past what a filter tells.
Lookup Scan(const Dir& dir, std::string_view name) {
    DIR* d = OpenStream(dir);
    if (d == nullptr) return Lookup{Found::NoDirectory, ""};
    const std::string folded = Folded(name);
    std::string first;
    bool exact = false;
    int matches = 0;
    while (struct dirent* e = Sys().readdir(d)) {
        const std::string_view entry = e->d_name;
        if (entry.size() != folded.size() || Folded(entry) != folded) continue;
        ++matches;
        exact = exact || entry == name;
        if (first.empty() || entry < first) first = entry;
    }
    Sys().closedir(d);
    const bool several = matches > 1;
    if (matches == 0) return Lookup{Found::None, ""};
    if (exact) return Lookup{Found::Exact, std::string(name), several};
    return Lookup{several ? Found::Maybe : Found::Folded, std::move(first), several};
}

// The times the directory shows after names this program made in it (see
// NoteCreated) are taken as the index's own, when they come a moment after.
void AdoptOwnChange(Index& index, const Times& now_shown, std::int64_t now) {
    if (index.own_change_at < 0 || now - index.own_change_at >= kRacyNs || now_shown.dev != index.times.dev ||
        now_shown.ino != index.times.ino)
        return;
    index.times = now_shown;
    index.seen_since = now;
    index.trusted = true;
    index.checked_at = now;
    index.own_change_at = -1;
}

Lookup Answer(const Index& index, std::string_view name) {
    const std::string folded = Folded(name);
    const bool coarse = Coarse(index.times);
    if (!index.names.empty()) {
        if (!coarse && !MayHold(index.names, folded)) return Lookup{Found::None, ""};
        return Lookup{Found::Unknown, "", MayHold(index.twins, folded)};
    }
    auto found = index.by_folded.find(folded);
    const bool known = found != index.by_folded.end();
    const std::string first = known ? found->second.first : "";
    const bool several = known && found->second.several;
    // Whole-second times (Coarse): the entries only suggest a spelling, and
    // whether a name is there is looked at.
    if (coarse) return Lookup{Found::Maybe, first, several};
    if (first.empty()) return Lookup{Found::None, ""};
    if (first == name) return Lookup{Found::Exact, first, several};
    return Lookup{several ? Found::Maybe : Found::Folded, first, several};
}

}  // namespace

DIR* OpenStream(const Dir& dir) {
    if (dir.fd < 0) return Sys().opendir(dir.path.c_str());
    const int fd = Sys().openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    DIR* stream = Sys().fdopendir(fd);
    if (stream == nullptr) Sys().close(fd);
    return stream;
}

Lookup Find(const Dir& dir, std::string_view name) {
    struct stat st;
    if (!StatDir(dir, &st)) return Lookup{Found::NoDirectory, ""};
    if (!caches::On()) return Scan(dir, name);
    auto& indexes = Indexes();
    auto it = indexes.find(dir.path);
    const std::int64_t now = clock::MonotonicNanoseconds();
    const Times times = TimesOf(st);
    std::int64_t seen_since = now;
    bool usable = false;
    if (it != indexes.end() && !Same(it->second.times, times)) AdoptOwnChange(it->second, times, now);
    if (it != indexes.end() && Same(it->second.times, times)) {
        seen_since = it->second.seen_since;
        usable = it->second.trusted && now - it->second.read_at < kMaxAgeNs;
    }
    if (usable) {
        it->second.checked_at = now;
    } else {
        if (indexes.size() >= kMaxDirs && it == indexes.end()) indexes.clear();
        Index fresh;
        if (!Read(dir, fresh)) return Lookup{Found::NoDirectory, ""};
        fresh.times = times;
        fresh.seen_since = seen_since;
        fresh.read_at = now;
        fresh.checked_at = now;
        // A large directory takes a while to read. Times unchanged after
        // the read vouch for it as of then, so the creation that follows
        // can still be added (NoteCreated's moment counts from here).
        struct stat after;
        if (StatDir(dir, &after) && Same(TimesOf(after), times)) fresh.checked_at = clock::MonotonicNanoseconds();
        fresh.trusted = now - seen_since >= kRacyNs;
        it = indexes.insert_or_assign(dir.path, std::move(fresh)).first;
        Trim(dir.path);
    }
    return Answer(it->second, name);
}

std::string MatchIgnoringCase(const Dir& dir, std::string_view name) {
    Lookup found = Find(dir, name);
    return found.found == Found::Unknown ? Scan(dir, name).name : std::move(found.name);
}

bool HasSeveral(const Dir& dir, std::string_view name) {
    const Lookup found = Find(dir, name);
    if (found.found == Found::Unknown && found.several) return Scan(dir, name).several;
    return found.several;
}

std::string Folded(std::string_view name) { return text::UpperCase(name); }

void NoteCreated(const Dir& dir, std::string_view name) {
    if (!caches::On()) return;
    auto it = Indexes().find(dir.path);
    if (it == Indexes().end()) return;
    const std::int64_t now = clock::MonotonicNanoseconds();
    if (now - it->second.checked_at >= kRacyNs) {
        Indexes().erase(it);
        return;
    }
    Add(it->second, name);
    // The times the creation left are taken at the next lookup, which
    // looks at them anyway (AdoptOwnChange).
    it->second.own_change_at = now;
    Trim(dir.path);
}

void Clear() { Indexes().clear(); }

}  // namespace host::dir_index
