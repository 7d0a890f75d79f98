// arj a ARCHIVE FILE...
// arj l ARCHIVE [FILE...]
//
// Stands in for ARJ on DOS paths: the host's arj adds (without paths,
// answering yes to its questions) or lists. Naming the archive is left to
// the host's arj, which gives a name without extension ".arj".
#include <string>
#include <string_view>
#include <vector>

#include "host/process.h"
#include "host_tool.h"

namespace {

enum class Command { Add, List, Unknown };

Command CommandOf(std::string_view word) {
    if (word == "a" || word == "A") return Command::Add;
    if (word == "l" || word == "L") return Command::List;
    return Command::Unknown;
}

// The host's arj takes every name as a pattern. A file whose own name holds
// "*" or "?" is handed over from a private folder where it is the only
// entry, so the pattern finds that file and no other.
std::string AsArjName(const std::string& host_path, host::process::PrivateFolder& staged) {
    const std::size_t slash = host_path.rfind('/');
    const std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
    if (name.find_first_of("*?") == std::string::npos) return host_path;
    if (!staged.Make().ok()) return host_path;
    auto placed = staged.Link(host_path, name);
    return placed.ok() ? placed.value : host_path;
}

}  // namespace

int main(int argc, char** argv) {
    Command command = argc >= 3 ? CommandOf(argv[1]) : Command::Unknown;
    if (command == Command::Unknown || (command == Command::Add && argc < 4)) {
        host::process::WriteAll(2, "usage: arj a ARCHIVE FILE... | arj l ARCHIVE [FILE...]\n");
        return 1;
    }
    std::vector<std::string> args;
    if (command == Command::Add)
        args = {"a", "-e", "-y"};
    else
        args = {"l", "-y"};
    const std::string archive = archivers::HostPathOf(argv[2]);
    args.push_back(archive);
    const std::vector<std::string> files = archivers::FilesToAdd(argc, argv, 3);
    // One folder a name: another such file beside it would match it too.
    std::vector<host::process::PrivateFolder> staged(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) args.push_back(AsArjName(files[i], staged[i]));
    // arj names the archive itself (".arj" added), so the mode is kept from
    // the name as given and, failing that, with ".arj".
    const std::string named = host::process::PermissionsOf(archive) >= 0 ? archive : archive + ".arj";
    return archivers::RunHostTool("arj", "arj", args, named, files.empty() ? "" : files.front());
}
