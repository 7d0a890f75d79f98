// Shared between the terminal and the process layer: who handles SIGINT.
#pragma once

namespace host::term::detail {

// Gives SIGINT its default effect: ending the program, with the terminal
// put back first when the terminal layer holds it.
void DefaultBreak();

}  // namespace host::term::detail
