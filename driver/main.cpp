// tarnweld: backs up a user file and its .inf and .ibk companions, as
// dated copies or into the day's archive, through the command interpreter.
#include <string>
#include <vector>

#include "command.h"
#include "driver.h"
#include "host/process.h"
#include "host/term.h"
#include "host/usage.h"
#include "terminal.h"

namespace {

constexpr const char* kUsage =
    "usage: tarnweld [NODISPLAY]\n"
    "       tarnweld --help | --version\n"
    "Backs up the user file that tarnweld.cfg in the current directory names,\n"
    "with its .inf and .ibk companions, into the backup folder: as copies named\n"
    "after today's date, or into the day's archive. NODISPLAY is quiet mode: a\n"
    "line for each step instead of the copy tool's and archivers' own output.\n"
    "See tarnweld(1).\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace tarnweld;

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (host::usage::AnsweredAlone(args, "tarnweld", kUsage)) return 0;

    // A break during the driver's own steps or while it waits for a command
    // must not stop it; the commands themselves get the default handling.
    host::process::IgnoreBreaks();

    TerminalDisplay display;
    // Without a display to draw on (no terminal, or TERM=dumb) the texts go
    // to standard output as a stream even when it is a terminal.
    Target target = host::process::IsTerminal(1) && host::term::HasTerminal() ? Target::Screen : Target::StandardOutput;
    Console con(display, target, [&con](int number, Place place) { FailureStop(con, number, place); });

    DriverState s;
    StartUp(con, s, args);
    if (s.Archiver == "NONE") {
        DatedCopySequence(con, s);
    }
    ArchiveSequence(con, s);
}
