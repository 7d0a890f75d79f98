// DOS paths to host paths: the parts resolved, then walked on the host,
// each found exactly or in another case, with the directories walked part
// by part remembered as anchors.
#include "host/drives.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "files/local/dir_index.h"
#include "files/local/walk.h"
#include "host/caches.h"
#include "host/sys.h"
#include "host/text.h"
#include "names/drive_table.h"
#include "names/locate.h"

namespace host::drives {
namespace {

using text::IsSeparator;
using text::Upper;

void Append(std::string& dir, std::string_view name) {
    if (dir != "/") dir += '/';
    dir += name;
}

std::string Join(const std::string& dir, std::string_view name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path = dir;
    Append(path, name);
    return path;
}

bool Exists(const std::string& path) {
    struct stat st;
    return Sys().lstat(path.c_str(), &st) == 0;
}

// An lstat that keeps its answer for the caller.
PriorLstat Look(const std::string& path) {
    PriorLstat prior;
    if (Sys().lstat(path.c_str(), &prior.st) == 0) {
        prior.seen = PriorLstat::Seen::Present;
    } else {
        prior.seen = PriorLstat::Seen::Missing;
        prior.err = errno;
    }
    return prior;
}

// A name that matches a part only in another case stands for it, unless
// the folder is one that users other than its owner write into: there it
// must be the user's own, since anybody could have put it there.
bool TakesOtherCase(const std::string& dir, const std::string& match) {
    struct stat st;
    if (Sys().stat(dir.c_str(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return Sys().lstat(Join(dir, match).c_str(), &st) == 0 && st.st_uid == geteuid();
}

// One part as the host spells it: exact, else the case-insensitive match,
// else as given (a name about to be created keeps its case). What the look
// at the exact name found goes to *prior when the answer is that name.
std::string HostSpelling(const std::string& dir, std::string_view part, bool& found, PriorLstat* prior = nullptr) {
    found = true;
    PriorLstat exact = Look(Join(dir, part));
    if (exact.seen == PriorLstat::Seen::Present) {
        if (prior != nullptr) *prior = exact;
        return std::string(part);
    }
    std::string match = dir_index::MatchIgnoringCase({-1, dir}, part);
    if (!match.empty() && TakesOtherCase(dir, match)) return match;
    found = false;
    if (prior != nullptr) *prior = exact;
    return std::string(part);
}

// A directory that had to be walked part by part, remembered so that the
// next name in it need not start at the floor again: a copy into a folder
// typed in another case than the host spells it (every destination once its
// name is shown in upper case) looks up each of its names three times.
// Only where the walk stood is kept, the parts that exist as typed; what
// lies beyond is looked up again every time, from the remembered entries of
// each directory, so a change on the way is seen as the walk would see it.
struct Anchor {
    std::string floor;
    std::vector<std::string> dir_parts;  // the directory's parts as typed
    std::size_t exact = 0;               // how many of them exist as typed
};

constexpr std::size_t kMaxAnchors = 8;

std::vector<Anchor>& Anchors() {
    static std::vector<Anchor> anchors;
    return anchors;
}

bool IsDirOf(const Anchor& a, const std::string& floor, const Parts& parts) {
    return a.dir_parts.size() + 1 == parts.size() && a.floor == floor &&
           std::equal(a.dir_parts.begin(), a.dir_parts.end(), parts.begin());
}

void RememberAnchor(const std::string& floor, const Parts& parts, std::size_t exact) {
    if (!caches::On()) return;
    auto& anchors = Anchors();
    for (auto it = anchors.begin(); it != anchors.end(); ++it) {
        if (IsDirOf(*it, floor, parts)) {
            anchors.erase(it);
            break;
        }
    }
    if (anchors.size() >= kMaxAnchors) anchors.pop_back();
    anchors.insert(anchors.begin(), Anchor{floor, {parts.begin(), parts.end() - 1}, exact});
}

// Walks the parts from the floor, looking each one up on the host. The
// parts that exist as typed before the first that does not are counted in
// *exact.
HostPath WalkPartByPart(const std::string& floor, const Parts& parts, std::size_t* exact) {
    HostPath out{floor, true, {}};
    bool found = true;
    bool all_exact = true;
    *exact = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!found) {
            out.parent_exists = false;
            Append(out.path, parts[i]);
            continue;
        }
        PriorLstat prior;
        const std::string spelling = HostSpelling(out.path, parts[i], found, &prior);
        all_exact = all_exact && prior.seen == PriorLstat::Seen::Present;
        if (all_exact) ++*exact;
        if (i + 1 == parts.size()) out.prior = prior;
        Append(out.path, spelling);
    }
    return out;
}

// The last part of a name in a directory that was found: the remembered
// entries answer first, so a name that is not there (a copy's new
// destination) costs one look at the directory. A name that is there is
// looked at by whoever opens it. A caller that expects the name to be there
// has it looked at first.
std::string LastSpelling(const std::string& dir, std::string_view part, PriorLstat& prior, Expect expect) {
    bool found = true;
    if (expect == Expect::Existing) return HostSpelling(dir, part, found, &prior);
    dir_index::Lookup entry = dir_index::Find({-1, dir}, part);
    switch (entry.found) {
    case dir_index::Found::Exact: return std::string(part);
    case dir_index::Found::Folded:
        if (TakesOtherCase(dir, entry.name)) return std::move(entry.name);
        [[fallthrough]];
    case dir_index::Found::None:
        prior.seen = PriorLstat::Seen::Missing;
        prior.err = ENOENT;
        return std::string(part);
    case dir_index::Found::Maybe:
    case dir_index::Found::Unknown:
    case dir_index::Found::NoDirectory: break;
    }
    return HostSpelling(dir, part, found, &prior);
}

// The walk from a remembered anchor: the parts up to it exist as typed as
// long as the anchor's directory can be found by its typed path, and each
// directory below is read from its remembered entries, which also tell
// whether a part exists as typed. Nothing when the anchor is gone.
std::optional<HostPath> WalkFromAnchor(const Anchor& a, const Parts& parts, Expect expect) {
    HostPath out{a.floor, true, {}};
    for (std::size_t i = 0; i < a.exact; ++i) Append(out.path, parts[i]);
    bool found = true;
    for (std::size_t i = a.exact; i + 1 < parts.size(); ++i) {
        if (!found) {
            out.parent_exists = false;
            Append(out.path, parts[i]);
            continue;
        }
        dir_index::Lookup entry = dir_index::Find({-1, out.path}, parts[i]);
        switch (entry.found) {
        case dir_index::Found::Exact: Append(out.path, parts[i]); break;
        case dir_index::Found::Folded:
            if (TakesOtherCase(out.path, entry.name)) {
                Append(out.path, entry.name);
                break;
            }
            [[fallthrough]];
        case dir_index::Found::None:
            Append(out.path, parts[i]);
            found = false;
            break;
        case dir_index::Found::NoDirectory:
            if (i == a.exact) return std::nullopt;
            [[fallthrough]];
        case dir_index::Found::Maybe:
        case dir_index::Found::Unknown: {
            const std::string spelling = HostSpelling(out.path, parts[i], found);
            Append(out.path, spelling);
            break;
        }
        }
    }
    if (!found) {
        out.parent_exists = false;
        Append(out.path, parts.back());
        return out;
    }
    const std::string spelling = LastSpelling(out.path, parts.back(), out.prior, expect);
    Append(out.path, spelling);
    return out;
}

std::optional<HostPath> WalkFromAnchor(const std::string& floor, const Parts& parts, Expect expect) {
    for (const Anchor& a : Anchors()) {
        if (IsDirOf(a, floor, parts)) return WalkFromAnchor(a, parts, expect);
    }
    return std::nullopt;
}

// Most names exist as they are typed, and then one look at the whole path
// tells what the walk part by part would find: each part exactly. A new
// file (a copy's destination) has its directory as typed, and only its last
// part needs a lookup. Other names are walked part by part once for their
// directory, and from its anchor after that.
HostPath Walk(const std::string& floor, const Parts& parts, Expect expect) {
    if (parts.empty()) return HostPath{floor, true, {}};
    if (auto from_anchor = WalkFromAnchor(floor, parts, expect)) return std::move(*from_anchor);
    std::string parent = floor;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) Append(parent, parts[i]);
    const std::string typed = Join(parent, parts.back());
    if (expect == Expect::New && caches::On()) {
        // The directory's remembered entries tell a new name without a look
        // at it; any other answer gets the usual looks.
        if (dir_index::Find({-1, parent}, parts.back()).found == dir_index::Found::None) {
            return HostPath{typed, true, PriorLstat{PriorLstat::Seen::Missing, ENOENT, {}}};
        }
    }
    const PriorLstat prior = Look(typed);
    if (prior.seen == PriorLstat::Seen::Present) return HostPath{typed, true, prior};
    // The look at the directory's entries also tells that it is there.
    const dir_index::Lookup entry = dir_index::Find({-1, parent}, parts.back());
    switch (entry.found) {
    case dir_index::Found::None: return HostPath{typed, true, prior};
    case dir_index::Found::Exact:
    case dir_index::Found::Folded:
    case dir_index::Found::Maybe:
        if (entry.name.empty() || !TakesOtherCase(parent, entry.name)) return HostPath{typed, true, prior};
        return HostPath{Join(parent, entry.name), true, {}};
    case dir_index::Found::Unknown: {
        const std::string match = dir_index::MatchIgnoringCase({-1, parent}, parts.back());
        if (match.empty() || !TakesOtherCase(parent, match)) return HostPath{typed, true, prior};
        return HostPath{Join(parent, match), true, {}};
    }
    case dir_index::Found::NoDirectory:
        if (parts.size() == 1 || Exists(parent)) return HostPath{typed, true, prior};
        break;
    }
    std::size_t exact = 0;
    HostPath out = WalkPartByPart(floor, parts, &exact);
    if (exact + 1 < parts.size()) RememberAnchor(floor, parts, exact);
    return out;
}

// The directory found as Walk finds it (in another case too), the last
// part only as spelled.
HostPath WalkExact(const std::string& floor, const Parts& parts) {
    if (parts.empty()) return HostPath{floor, true, {}};
    const Parts dir_parts(parts.begin(), parts.end() - 1);
    HostPath out = Walk(floor, dir_parts, Expect::Existing);
    const bool dir_seen = dir_parts.empty() || out.prior.seen == PriorLstat::Seen::Present;
    out.parent_exists = out.parent_exists && (dir_seen || Exists(out.path));
    Append(out.path, parts.back());
    out.prior = Look(out.path);
    return out;
}

}  // namespace

void ClearAnchors() { Anchors().clear(); }

HostPath WalkTo(const std::string& floor, const Parts& parts, Expect expect, NameCase last) {
    return last == NameCase::Exact ? WalkExact(floor, parts) : Walk(floor, parts, expect);
}

Result<HostPath> ToHost(std::string_view dos_path, Expect expect, NameCase last) {
    Result<Location> where = Locate(dos_path);
    if (!where.ok()) return where.error;
    if (!IsLocal(where.value)) return Error{"drive", 0, kDosInvalidDrive};
    HostPath out = WalkTo(where.value.at.floor, where.value.at.parts, expect, last);
    if (out.path.size() >= PATH_MAX) {
        return Error{"name", ENAMETOOLONG, kDosPathNotFound};
    }
    return Result<HostPath>::Ok(std::move(out));
}

}  // namespace host::drives
