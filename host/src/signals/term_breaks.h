// Shared between the terminal, the process layer and the signal ending:
// who handles the keyboard breaks and what a signal that ends the program
// must see to.
#pragma once

namespace host::term::detail {

// Gives the keyboard breaks their default effect: ending the program, with
// the terminal put back first when the ending handlers are installed.
void DefaultBreaks();

// The terminal's descriptor, or -1 when there is none.
int TerminalFd();

}  // namespace host::term::detail

namespace host::ending::detail {

// The handler of the signals that end the program, and its installing for
// sig (with the other ending signals held off while it runs).
void OnEndingSignal(int sig);
void HandleEndingSignal(int sig);
bool Installed();

}  // namespace host::ending::detail

namespace host::process::detail {

// Ends the command running in its own process group (when there is one)
// with sig, waits until its whole group is gone and takes the terminal
// back; async-signal-safe.
void EndRunningCommand(int sig);

}  // namespace host::process::detail
