// tesslan: copies files on drives that other stations use at the same time.
#include <string>
#include <vector>

#include "console.h"
#include "state.h"
#include "steps.h"

int main(int argc, char** argv) {
    tesslan::OpenConsole();
    tesslan::State state;
    const std::vector<std::string> args(argv + 1, argv + argc);
    tesslan::RunCopyTool(state, args);
    // Every path of a run, the early ones included, leaves through here.
    tesslan::FinishRun(state);
}
