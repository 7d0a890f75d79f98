#include "host/ending.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>

#include "host/sys.h"
#include "host/term.h"
#include "term_breaks.h"

namespace host::ending {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

bool g_installed = false;

// Held output. While the program changes the buffer the handler must not
// read it: it leaves the signal to the program, which takes it up as soon
// as the buffer is whole again.
std::string g_held;
volatile sig_atomic_t g_held_busy = 0;
volatile sig_atomic_t g_deferred = 0;

// The unfinished file, by name and identity; g_unfinished_set 0 when none.
char g_unfinished[PATH_MAX];
dev_t g_unfinished_dev = 0;
ino_t g_unfinished_ino = 0;
volatile sig_atomic_t g_unfinished_set = 0;

void SetDisposition(int sig, void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void WriteAllRaw(const char* bytes, std::size_t len) {
    while (len > 0) {
        ssize_t n = Sys().write(1, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        len -= static_cast<std::size_t>(n);
    }
}

// Only the very file noted is removed: a name that now stands for another
// file (renamed, or replaced by another station) is left alone.
void RemoveUnfinished() {
    if (!g_unfinished_set) return;
    g_unfinished_set = 0;
    struct stat st{};
    if (Sys().stat(g_unfinished, &st) == 0 && st.st_dev == g_unfinished_dev && st.st_ino == g_unfinished_ino)
        Sys().unlink(g_unfinished);
}

void EndNow(int sig) {
    process::detail::EndRunningCommand(sig);
    WriteAllRaw(g_held.data(), g_held.size());
    g_held_busy = 1;  // written: never again
    RemoveUnfinished();
    term::Restore();
    SetDisposition(sig, SIG_DFL);
    raise(sig);
}

// A signal that came while the buffer was changing ends the program now.
void TakeUpDeferred() {
    g_held_busy = 0;
    if (g_deferred != 0) {
        const int sig = g_deferred;
        g_deferred = 0;
        EndNow(sig);
    }
}

}  // namespace

namespace detail {

// The signal is blocked while this runs, so the re-raised one arrives with
// the default action once the handler returns.
void OnEndingSignal(int sig) {
    int saved = errno;
    if (g_held_busy)
        g_deferred = sig;
    else
        EndNow(sig);
    errno = saved;
}

bool Installed() { return g_installed; }

}  // namespace detail

void Install() {
    if (g_installed) return;
    g_installed = true;
    for (int sig : kEndingSignals) {
        struct sigaction old{};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) SetDisposition(sig, detail::OnEndingSignal);
    }
}

void HoldOutput(std::string_view bytes) {
    g_held_busy = 1;
    g_held.append(bytes);
    TakeUpDeferred();
}

void WriteHeldOutput() {
    if (g_held.empty()) return;
    g_held_busy = 1;
    WriteAllRaw(g_held.data(), g_held.size());
    g_held.clear();
    TakeUpDeferred();
}

void RemoveIfEnded(int fd) {
    g_unfinished_set = 0;
    struct stat st{};
    if (fd < 0 || Sys().fstat(fd, &st) != 0) return;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t len = Sys().readlink(link.c_str(), g_unfinished, sizeof g_unfinished - 1);
    if (len <= 0) return;
    g_unfinished[len] = '\0';
    g_unfinished_dev = st.st_dev;
    g_unfinished_ino = st.st_ino;
    g_unfinished_set = 1;
}

void KeepIfEnded() { g_unfinished_set = 0; }

}  // namespace host::ending
