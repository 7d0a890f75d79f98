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
    for (int i = 2; i < argc; ++i) args.push_back(archivers::HostPathOf(argv[i]));
    return archivers::RunHostTool("arj", "arj", args);
}
