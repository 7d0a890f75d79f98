// Shared between the terminal and the process layer: who handles the
// keyboard breaks (SIGINT, SIGQUIT).
#pragma once

namespace host::term::detail {

// Gives the keyboard breaks their default effect: ending the program, with
// the terminal put back first when the terminal layer holds it.
void DefaultBreaks();

}  // namespace host::term::detail
