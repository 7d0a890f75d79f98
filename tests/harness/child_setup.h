#pragma once
#include <signal.h>

#include <string>
#include <vector>

// Shared by the ways of starting a program; not part of the harness API.
namespace harness {
// Puts the signal dispositions and mask back to the defaults, in a forked child.
void ResetChildSignals();
// argv/envp-style pointers into strings, ending with a null pointer.
std::vector<char*> PointersTo(std::vector<std::string>& strings);

// Ignores SIGPIPE while alive so a tool that exits without reading all of
// its input does not kill the test process.
class IgnoreSigpipe {
public:
    IgnoreSigpipe() {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGPIPE, &ign, &old_);
    }
    ~IgnoreSigpipe() { sigaction(SIGPIPE, &old_, nullptr); }
    IgnoreSigpipe(const IgnoreSigpipe&) = delete;
    IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

private:
    struct sigaction old_ {};
};
}  // namespace harness
