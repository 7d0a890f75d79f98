#include "host_tool.h"

#include <sys/wait.h>

#include <cstdlib>

#include "host/dosfs.h"
#include "host/drives.h"
#include "host/process.h"
#include "host/wildcard.h"

namespace archivers {

std::string FindHostTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    std::string self = host::process::RealPath("/proc/self/exe");
    std::string_view rest = path;
    for (;;) {
        std::size_t colon = rest.find(':');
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

namespace {

// The ordinary files a pattern matches, or nothing when it matches none.
std::vector<std::string> Matches(const std::string& pattern) {
    std::vector<std::string> found;
    host::dosfs::Search search;
    for (host::Status at = search.First(pattern); at.ok(); at = search.Next()) found.push_back(search.HostPath());
    return found;
}

}  // namespace

std::vector<std::string> FilesToAdd(int argc, char** argv, int first) {
    const std::vector<bool> literal = host::process::TakeLiteralArguments(argc);
    std::vector<std::string> files;
    for (int i = first; i < argc; ++i) {
        const std::string name = argv[i];
        if (!literal[static_cast<std::size_t>(i)] && host::wildcard::HasWildcards(name)) {
            std::vector<std::string> matches = Matches(name);
            if (!matches.empty()) {
                files.insert(files.end(), matches.begin(), matches.end());
                continue;
            }
        }
        files.push_back(HostPathOf(name));
    }
    return files;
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
