#pragma once
#include <string>
#include <vector>

// Shared by the two ways of starting a program; not part of the harness API.
namespace harness {
// Puts the signal dispositions and mask back to the defaults, in a forked child.
void ResetChildSignals();
// argv/envp-style pointers into strings, ending with a null pointer.
std::vector<char*> PointersTo(std::vector<std::string>& strings);
}  // namespace harness
