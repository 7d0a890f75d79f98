// A name that does not exist as typed (every new destination) is looked up
// case-insensitively, which means reading its whole directory. Done for
// every file of a copy into one directory, that costs n^2 for n files, so
// the folded names of the directories read are kept and reused while the
// directory is what it was at the read.
//
// "What it was" is told by the directory's device, inode and modification
// time. Kernel timestamps are coarse (one clock tick), so a change made in
// the same tick as a read can leave the time as it was:
//
//   * a read taken less than kRacy after the directory last changed is not
//     trusted, and the next lookup reads the directory again;
//   * a trusted read is used for kMaxAge at most, which bounds how long a
//     change that kept the time could go unseen;
//   * what this program creates itself is added as it is created
//     (NoteCreated) and the new time recorded, so its own work keeps the
//     index usable. That time would also cover a change by another program
//     made since the index was last found current, so it is taken only when
//     that was a moment ago (kRacy), as it is when the creation's own
//     lookup went through the index; otherwise the index is dropped. A
//     change by another program within that moment could be missed, for
//     kMaxAge at most; the lookup is a race with such a change anyway.
#include "dir_index.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <unordered_map>

#include "host/sys.h"

namespace host::dir_index {
namespace {

constexpr std::int64_t kRacyNs = 20'000'000;       // 20 ms: a few coarse ticks
constexpr std::int64_t kMaxAgeNs = 1'000'000'000;  // 1 s
constexpr std::size_t kMaxDirs = 64;

// The names of one folded form: the first in byte order, and whether the
// directory holds more than one (then only a look tells whether a given
// spelling is among them).
struct Spellings {
    std::string first;
    bool several = false;
};

struct Index {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    std::int64_t read_at = 0;  // monotonic, when the directory was read
    std::int64_t checked_at = 0;  // monotonic, when it was last found as read
    bool trusted = false;
    std::unordered_map<std::string, Spellings> by_folded;
};

std::unordered_map<std::string, Index>& Indexes() {
    static std::unordered_map<std::string, Index> indexes;
    return indexes;
}

std::int64_t Now(clockid_t clock) {
    struct timespec ts {};
    Sys().clock_gettime(clock, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t Ns(const struct timespec& ts) { return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec; }

std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

void Add(Index& index, const std::string& name) {
    auto [it, added] = index.by_folded.try_emplace(Folded(name), Spellings{name, false});
    if (added || it->second.first == name) return;
    it->second.several = true;
    if (name < it->second.first) it->second.first = name;
}

bool SameState(const Index& index, const struct stat& st) {
    return index.dev == st.st_dev && index.ino == st.st_ino && Ns(index.mtime) == Ns(st.st_mtim);
}

bool Read(const std::string& dir, const struct stat& st, Index& index) {
    DIR* d = Sys().opendir(dir.c_str());
    if (d == nullptr) return false;
    index = Index{};
    while (struct dirent* e = Sys().readdir(d)) Add(index, e->d_name);
    Sys().closedir(d);
    index.dev = st.st_dev;
    index.ino = st.st_ino;
    index.mtime = st.st_mtim;
    index.read_at = Now(CLOCK_MONOTONIC);
    index.checked_at = index.read_at;
    index.trusted = Now(CLOCK_REALTIME) - Ns(st.st_mtim) >= kRacyNs;
    return true;
}

std::pair<std::string, std::string> Split(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

Lookup Find(const std::string& dir, std::string_view name) {
    struct stat st;
    if (Sys().stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Lookup{Found::NoDirectory, ""};
    auto& indexes = Indexes();
    auto it = indexes.find(dir);
    const std::int64_t now = Now(CLOCK_MONOTONIC);
    bool usable = it != indexes.end() && it->second.trusted && SameState(it->second, st) &&
                  now - it->second.read_at < kMaxAgeNs;
    if (usable) it->second.checked_at = now;
    if (!usable) {
        if (indexes.size() >= kMaxDirs && it == indexes.end()) indexes.clear();
        Index fresh;
        if (!Read(dir, st, fresh)) return Lookup{Found::NoDirectory, ""};
        it = indexes.insert_or_assign(dir, std::move(fresh)).first;
    }
    auto found = it->second.by_folded.find(Folded(name));
    const bool known = found != it->second.by_folded.end();
    const std::string first = known ? found->second.first : "";
    const bool several = known && found->second.several;
    // Times in whole seconds (FAT, SMB, older file systems; the rule above
    // is not enough for them) let two changes in one second leave the same
    // time, so there the entries only suggest a spelling, as they always
    // did, and whether a name is there is looked at.
    if (it->second.mtime.tv_nsec == 0) return Lookup{Found::Maybe, first, several};
    if (first.empty()) return Lookup{Found::None, ""};
    if (first == name) return Lookup{Found::Exact, first, several};
    return Lookup{several ? Found::Maybe : Found::Folded, first, several};
}

std::string MatchIgnoringCase(const std::string& dir, std::string_view name) {
    return Find(dir, name).name;
}

void NoteCreated(const std::string& host_path) {
    auto [dir, name] = Split(host_path);
    auto it = Indexes().find(dir);
    if (it == Indexes().end()) return;
    struct stat st;
    if (Now(CLOCK_MONOTONIC) - it->second.checked_at >= kRacyNs || Sys().stat(dir.c_str(), &st) != 0 ||
        st.st_dev != it->second.dev || st.st_ino != it->second.ino) {
        Indexes().erase(it);
        return;
    }
    Add(it->second, name);
    it->second.mtime = st.st_mtim;
    it->second.trusted = true;
}

void Clear() { Indexes().clear(); }

}  // namespace host::dir_index
