// arj a ARCHIVE FILE...
// arj l ARCHIVE [FILE...]
//
// Stands in for ARJ on DOS paths: the host's arj adds (without paths,
// answering yes to its questions) or lists. An archive named without an
// extension gets ".arj", as ARJ names it.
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

// ARJ gives an archive named without extension the extension ".arj"; a
// dot in a directory name does not count.
std::string ArchiveName(std::string_view dos_path) {
    std::string archive(dos_path);
    if (archivers::LastPart(dos_path).find('.') == std::string::npos) archive += ".arj";
    return archive;
}

// The host's arj takes every name as a pattern. A file whose own name holds
// "*" or "?" is handed over from a private folder where it is the only
// entry, so the pattern finds that file and no other.
std::string AsArjName(const std::string& host_path, host::process::PrivateFolder& staged) {
    const std::size_t slash = host_path.rfind('/');
    const std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
    if (name.find_first_of("*?") == std::string::npos) return host_path;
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
    archivers::Stage stage;
    const std::string archive = stage.Archive(ArchiveName(argv[2]));
    const std::vector<std::string> files = stage.FilesToAdd(argc, argv, 3);
    if (archive.empty()) return stage.Finish(1);
    args.push_back(archive);
    // A folder of its own for each such name: another beside it would
    // match it too.
    host::process::PrivateFolder staged;
    for (const std::string& file : files) args.push_back(AsArjName(file, staged));
    return stage.Finish(archivers::RunHostTool("arj", "arj", args, archive, files.empty() ? "" : files.front()));
}
