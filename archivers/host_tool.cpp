/*
 * Finds the host's archiver in PATH, runs it and hands back its exit code. RunHostTool searches
 * through FindHostTool on each call and passes args on unchanged, so callers put path arguments
 * through HostPathOf first.
 */
#include "host_tool.h"

#include <sys/wait.h>

#include <cstdlib>

#include "host/drives.h"
#include "host/process.h"

namespace archivers {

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

int RunHostTool(std::string_view our_name, const std::string& tool, const std::vector<std::string>& args) {
    std::string path = FindHostTool(tool);
    host::Result<int> run;
    if (!path.empty()) run = host::process::RunAndWait(path, args);
    if (path.empty() || !run.ok()) {
        std::string text = std::string(our_name) + ": cannot run the host's " + tool + "\n";
        host::process::WriteAll(2, text);
        return 1;
    }
    if (WIFEXITED(run.value)) return WEXITSTATUS(run.value);
    // A tool ended by a signal gives 128 plus the signal's number, as in shells: SIGKILL (9) gives
    // 137.
    return 128 + (WIFSIGNALED(run.value) ? WTERMSIG(run.value) : 0);
}

}  // namespace archivers
