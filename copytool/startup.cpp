// Start-up: the indicator frames, the banner and the command tail.
#include <algorithm>
#include <string>
#include <vector>

#include "console.h"
#include "steps.h"

namespace tesslan {

void FillProgressFrames(State& s) { s.ProgressFrames = {"....", " ...", ". ..", ".. .", "... "}; }

// Linux hands the arguments over one by one; joined with one blank they
// give the command tail that DOS would have passed.
std::string MakeArgumentTail(const std::vector<std::string>& args) {
    std::string tail;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) tail += ' ';
        tail += args[i];
    }
    return tail.substr(std::min(tail.size(), tail.find_first_not_of(" \t")));
}

// The arguments come one by one, so a source whose name holds a blank
// arrives whole: the first argument is the source, the others joined with
// one blank are the destination, given when there is a second argument at
// all. Arguments that hold no blank split as the tail would at its first
// blank, where a tab does not separate. Blanks and tabs before the source
// are no part of it, as they are none of the tail.
void SplitArguments(State& s, const std::vector<std::string>& args) {
    std::size_t first = 0;
    while (first < args.size() && args[first].find_first_not_of(" \t") == std::string::npos) ++first;
    s.SourceSpec.clear();
    s.DestSpec.clear();
    s.DestGiven = false;
    if (first == args.size()) return;
    s.SourceSpec = args[first].substr(args[first].find_first_not_of(" \t"));
    for (std::size_t i = first + 1; i < args.size(); ++i) {
        if (s.DestGiven) s.DestSpec += ' ';
        s.DestSpec += args[i];
        s.DestGiven = true;
    }
}

Flow StartUp(State& s, const std::vector<std::string>& args) {
    FillProgressFrames(s);
    PrintLine("");
    PrintLine("TESSLAN.EXE [source] [destination]    *Network Compatible*");
    PrintLine("Version 1.0 by Velmor");
    PrintLine("");
    SetCursorShape();
    s.ArgumentTail = MakeArgumentTail(args);
    if (s.ArgumentTail.empty()) {
        PrintLine("Copy Parameters Missing");
        return Flow::EndRun;
    }
    SplitArguments(s, args);
    return Flow::NextFile;
}

}  // namespace tesslan
