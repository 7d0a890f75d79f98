// tesslan: copies files on drives that other stations use at the same time.
#include <string>
#include <vector>

#include "console.h"
#include "host/usage.h"
#include "state.h"
#include "steps.h"

namespace {

constexpr const char* kUsage =
    "usage: tesslan SOURCE [DESTINATION]\n"
    "       tesslan --help | --version\n"
    "Copies a file, every file a wildcard matches or every file of a directory\n"
    "into DESTINATION, a directory or a file (the current directory when none\n"
    "is given), without getting in the way of the other programs and machines\n"
    "that use the same files: it waits at locked blocks and leaves files in use\n"
    "alone. See tesslan(1).\n";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (host::usage::AnsweredAlone(args, "tesslan", kUsage)) return 0;
    tesslan::OpenConsole();
    tesslan::State state;
    tesslan::RunCopyTool(state, args);
    // Every path of a run, the early ones included, leaves through here.
    tesslan::FinishRun(state);
}
