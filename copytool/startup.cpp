// Start-up: the indicator frames, the banner and the command tail.
#include <algorithm>
#include <string>
#include <vector>

#include "console.h"
#include "steps.h"

namespace tesslan {

void FillProgressFrames(State& s) {
    s.ProgressFrames = {"....", " ...", ". ..", ".. .", "... "};
}

// Linux hands the arguments over one by one; joined with one blank they
// give the command tail that DOS would have passed.
std::string MakeArgumentTail(const std::vector<std::string>& args) {
    std::string tail;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            tail += ' ';
        tail += args[i];
    }
    return tail.substr(std::min(tail.size(), tail.find_first_not_of(" \t")));
}

// The first blank splits the tail; a tab does not, and everything after the
// blank, further blanks included, is the destination.
void SplitArguments(State& s) {
    const std::size_t blank = s.ArgumentTail.find(' ');
    if (blank == std::string::npos) {
        s.SourceSpec = s.ArgumentTail;
        s.DestSpec.clear();
        s.DestGiven = false;
        return;
    }
    s.SourceSpec = s.ArgumentTail.substr(0, blank);
    s.DestSpec = s.ArgumentTail.substr(blank + 1);
    s.DestGiven = true;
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
    SplitArguments(s);
    return Flow::NextFile;
}

}  // namespace tesslan
