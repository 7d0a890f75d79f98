// The copy tool's command tail (and the driver's, made from the same words): joining the arguments, the split into
// source and destination, and the resolution of both; with them the DOS
// path translation and the wildcard match the run then uses.
//
// The input is the argument list, arguments separated by NUL (Linux hands
// over no NUL inside one). Every drive letter is mapped to a scratch
// directory made at start-up and the working directory is inside it, so no
// path the fuzzer invents can reach the real file system; nothing is
// written there after start-up.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "fuzz_check.h"
#include "host/drives.h"
#include "host/wildcard.h"
#include "state.h"
#include "steps.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxArgs = 8;

std::string& ScratchRoot() {
    static std::string root;
    return root;
}

void RemoveScratch() {
    std::error_code ignored;
    if (!ScratchRoot().empty()) fs::remove_all(ScratchRoot(), ignored);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool InsideScratch(const std::string& path) {
    const std::string& root = ScratchRoot();
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

void CheckToHost(std::string_view dos_path) {
    const auto host_path = host::drives::ToHost(dos_path);
    if (host_path.ok()) {
        // "..", case matching and blank trimming never leave the drive.
        Check(InsideScratch(host_path.value.path));
    } else {
        Check(host_path.error.dos == host::kDosInvalidDrive || host_path.error.dos == host::kDosPathNotFound);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_copyargs.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    ScratchRoot() = fs::canonical(pattern).string();
    std::atexit(RemoveScratch);

    const fs::path root = ScratchRoot();
    // Names that differ only in case, so the case-insensitive lookup has a
    // choice to make, and a file and a directory at each level.
    for (const char* dir : {"DATA", "data", "BAK", "DATA/Sub"}) fs::create_directories(root / dir);
    for (const char* file : {"DATA/A.TXT", "DATA/b.txt", "readme", "BAK/old.zip"}) std::ofstream(root / file) << "x";

    std::string drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!drives.empty()) drives += ';';
        drives += std::string(1, letter) + "=" + ScratchRoot();
    }
    setenv("DOS_DRIVES", drives.c_str(), 1);
    if (chdir((root / "DATA").c_str()) != 0) std::abort();
    host::drives::Reload();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view data(reinterpret_cast<const char*>(bytes), size);
    std::vector<std::string> args;
    while (args.size() < kMaxArgs) {
        const std::size_t nul = data.find('\0');
        args.emplace_back(data.substr(0, nul));
        if (nul == std::string_view::npos) break;
        data.remove_prefix(nul + 1);
    }

    // The driver's tail of the same words: raised, no leading blanks, and
    // otherwise the words as they came.
    const std::string driver_tail = tarnweld::TakeCommandTail(args);
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) joined += (i > 0 ? " " : "") + args[i];
    joined.erase(0, std::min(joined.size(), joined.find_first_not_of(' ')));
    Check(driver_tail == tesslan::UpperCase(joined));

    tesslan::State s;
    s.ArgumentTail = tesslan::MakeArgumentTail(args);
    Check(s.ArgumentTail.find('\0') == std::string::npos);
    Check(s.ArgumentTail.empty() || (s.ArgumentTail[0] != ' ' && s.ArgumentTail[0] != '\t'));
    if (s.ArgumentTail.empty()) return 0;

    tesslan::SplitArguments(s, args);
    // Words without blanks split as the tail does at its first blank.
    const bool blank_in_words =
        std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.find(' ') != std::string::npos; });
    if (!blank_in_words) Check(s.SourceSpec.find(' ') == std::string::npos);
    if (s.DestGiven)
        Check(s.SourceSpec + " " + s.DestSpec == s.ArgumentTail);
    else
        Check(s.SourceSpec == s.ArgumentTail && s.DestSpec.empty());

    const std::string typed_source = s.SourceSpec;
    const std::string typed_dest = s.DestSpec;
    CheckToHost(typed_source);
    CheckToHost(typed_dest);

    // The drives are all ready, so neither step may end the run.
    Check(tesslan::ResolveSource(s) == tesslan::Flow::NextFile);
    Check(s.SourceSpec.compare(0, typed_source.size(), typed_source) == 0);
    Check(s.SourceSpec.compare(0, s.SourceDir.size(), s.SourceDir) == 0);
    Check(!s.SourceSpec.empty() && !IsSeparator(s.SourceSpec.back()) && s.SourceSpec.back() != ':');
    Check(s.SourceDir.empty() || IsSeparator(s.SourceDir.back()) || s.SourceDir.back() == ':');
    Check(s.SourceDrive.size() <= 1);
    CheckToHost(s.SourceSpec);

    Check(tesslan::ResolveDest(s) == tesslan::Flow::NextFile);
    if (s.DestGiven) {
        Check(s.DestSpec.compare(0, typed_dest.size(), typed_dest) == 0);
        Check(s.DestSpec.size() <= typed_dest.size() + 1);
        const bool drive_alone = typed_dest.size() == 2 && typed_dest[1] == ':';
        Check(drive_alone || s.DestIsFile || IsSeparator(s.DestSpec.back()));
        CheckToHost(s.DestSpec);
    } else {
        Check(s.DestSpec.empty() && !s.DestIsFile);
    }

    // What the search does with the pattern: each argument as a name.
    const std::string pattern = s.SourceSpec.substr(s.SourceDir.size());
    const bool wild = host::wildcard::HasWildcards(pattern);
    for (const std::string& name : args) {
        const bool match = host::wildcard::Matches(pattern, name);
        Check(wild || !match || tesslan::UpperCase(pattern) == tesslan::UpperCase(name) || pattern.back() == '*' ||
              pattern.back() == '.');
        Check(host::wildcard::Matches("*", name));
    }
    return 0;
}
