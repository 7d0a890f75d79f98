#include "host_tool.h"

#include <sys/wait.h>

#include <cstdlib>

#include "host/dosfs.h"
#include "host/drives.h"
#include "host/process.h"
#include "host/wildcard.h"

namespace archivers {
namespace {

void Say(const std::string& text) { host::process::WriteAll(2, text + "\n"); }

// The DOS names a pattern matches: its folder part and each found name.
std::vector<std::string> Matches(const std::string& pattern) {
    std::vector<std::string> found;
    const std::string folder(host::dosfs::SplitName(pattern).folder);
    host::dosfs::Search search;
    for (host::Status at = search.First(pattern); at.ok(); at = search.Next()) found.push_back(folder + search.Name());
    return found;
}

// The name of the file a DOS name finds as its folder spells it (a server
// finds a name in any case), or the last part as given when none is found.
std::string FoundSpelling(const std::string& dos_name) {
    host::dosfs::Search search;
    if (search.First(dos_name, host::dosfs::Search::Spec::Literal).ok()) return search.Name();
    return LastPart(dos_name);
}

}  // namespace

std::string FindHostTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    std::string self = host::process::RealPath("/proc/self/exe");
    std::string_view rest = path;
    for (;;) {
        std::size_t colon = rest.find(':');
        // Without a further colon the count is npos, which takes the whole rest. An empty entry
        // means the current folder: "/bin::/usr" gives "/bin", "." and "/usr".
        std::string folder(rest.substr(0, colon));
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        // Running ourselves again would loop until the process table fills.
        if (host::process::IsProgramFile(candidate) && host::process::RealPath(candidate) != self) return candidate;
        if (colon == std::string_view::npos) return "";
        rest.remove_prefix(colon + 1);
    }
}

std::string HostPathOf(std::string_view dos_path) {
    auto translated = host::drives::ToHost(dos_path);
    return translated.ok() ? translated.value.path : std::string(dos_path);
}

std::string LastPart(std::string_view path) {
    const std::size_t last = path.find_last_of("\\/:");
    return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

Stage::~Stage() {
    if (held_ > 0) (void)host::dosfs::Close(held_);
}

// A file on a server, copied into a folder of its own here under its own
// name, so that names alike from two folders never meet.
std::string Stage::BringIn(const std::string& dos_name, const std::string& name) {
    host::Result<int> fd = host::dosfs::Open(dos_name, host::dosfs::Access::Read, host::dosfs::Share::DenyNone);
    host::Result<std::string> place = fd.ok() ? folder_.PlaceFor(name) : host::Result<std::string>(fd.error);
    host::Status copied = place.ok() ? host::dosfs::CopyOut(fd.value, place.value) : host::Status(place.error);
    if (fd.ok()) (void)host::dosfs::Close(fd.value);
    if (!copied.ok()) {
        Say("cannot read " + dos_name + " (error " + std::to_string(copied.error.dos) + ")");
        return "";
    }
    return place.value;
}

std::vector<std::string> Stage::FilesToAdd(int argc, char** argv, int first) {
    const std::vector<bool> literal = host::process::TakeLiteralArguments(argc);
    std::vector<std::string> names;
    for (int i = first; i < argc; ++i) {
        const std::string name = argv[i];
        if (!literal[static_cast<std::size_t>(i)] && host::wildcard::HasWildcards(name)) {
            std::vector<std::string> matches = Matches(name);
            if (!matches.empty()) {
                names.insert(names.end(), matches.begin(), matches.end());
                continue;
            }
        }
        names.push_back(name);
    }
    std::vector<std::string> files;
    for (const std::string& name : names)
        files.push_back(host::dosfs::IsLocal(name) ? HostPathOf(name) : BringIn(name, FoundSpelling(name)));
    return files;
}

std::string Stage::Archive(const std::string& dos_archive) {
    if (host::dosfs::IsLocal(dos_archive)) return HostPathOf(dos_archive);
    using host::dosfs::Access;
    using host::dosfs::Share;
    host::Result<int> held = host::dosfs::Open(dos_archive, Access::ReadWrite, Share::DenyAll);
    if (!held.ok() && held.error.dos == host::kDosFileNotFound) {
        held = host::dosfs::Create(dos_archive);
        held_new_ = held.ok();
    }
    if (!held.ok()) {
        Say("cannot hold " + dos_archive + " (error " + std::to_string(held.error.dos) + ")");
        return "";
    }
    held_ = held.value;
    held_name_ = dos_archive;
    host::Result<std::string> place = folder_.PlaceFor(LastPart(dos_archive));
    if (!place.ok()) return "";
    held_copy_ = place.value;
    // An archive of no bytes is none: the archiver makes it anew.
    if (host::dosfs::AtLengthWhenOpened(held_)) return held_copy_;
    const host::Status copied = host::dosfs::CopyOut(held_, held_copy_);
    if (!copied.ok()) {
        Say("cannot read " + dos_archive + " (error " + std::to_string(copied.error.dos) + ")");
        return "";
    }
    return held_copy_;
}

int Stage::Finish(int status) {
    if (held_ <= 0) return status;
    host::Status put;
    if (status == 0) put = host::dosfs::CopyIn(held_copy_, held_);
    const host::Status closed = host::dosfs::Close(held_);
    held_ = 0;
    // An archive this run made and could not fill is not left behind.
    if ((status != 0 || !put.ok()) && held_new_) (void)host::dosfs::Delete(held_name_);
    if (!put.ok() || !closed.ok()) {
        const int dos = !put.ok() ? put.error.dos : closed.error.dos;
        Say("cannot write " + held_name_ + " (error " + std::to_string(dos) + ")");
        return 1;
    }
    return status;
}

int RunHostTool(std::string_view our_name, const std::string& tool, const std::vector<std::string>& args,
                const std::string& archive, const std::string& first_file) {
    std::string path = FindHostTool(tool);
    host::Result<int> run;
    if (!path.empty()) {
        // Some archivers write the whole archive anew under the umask, an
        // existing one too; it must not come out more open than it was.
        const int existing = host::process::PermissionsOf(archive);
        const int mode = existing >= 0 ? existing : host::process::PermissionsOf(first_file);
        if (mode >= 0) host::process::NarrowUmaskTo(static_cast<unsigned>(mode));
        run = host::process::RunAndWait(path, args);
    }
    if (path.empty() || !run.ok()) {
        std::string text = std::string(our_name) + ": cannot run the host's " + tool + "\n";
        host::process::WriteAll(2, text);
        return 1;
    }
    if (WIFEXITED(run.value)) return WEXITSTATUS(run.value);
    return 128 + (WIFSIGNALED(run.value) ? WTERMSIG(run.value) : 0);
}

}  // namespace archivers
