#pragma once
// Shared by the two ways of starting a program; not part of the harness API.
namespace harness {
// Puts the signal dispositions and mask back to the defaults, in a forked child.
void ResetChildSignals();
}  // namespace harness
