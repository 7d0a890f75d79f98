#include "host/ending.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>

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

// The unfinished file's descriptor, -1 when none. Its name is looked up
// only when a signal comes, so noting it costs nothing.
volatile sig_atomic_t g_unfinished = -1;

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

// "/proc/self/fd/N", without allocating.
void FdLink(int fd, char (&link)[32]) {
    constexpr char kPrefix[] = "/proc/self/fd/";
    std::size_t at = 0;
    for (; kPrefix[at] != '\0'; ++at) link[at] = kPrefix[at];
    char digits[12];
    std::size_t count = 0;
    unsigned n = static_cast<unsigned>(fd);
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0) link[at++] = digits[--count];
    link[at] = '\0';
}

// Only the very file noted is removed: the name it goes by now, if that
// name still stands for it (a file another station put in its place, or a
// name it no longer has, is left alone).
void RemoveUnfinished() {
    const int fd = g_unfinished;
    if (fd < 0) return;
    g_unfinished = -1;
    char link[32];
    FdLink(fd, link);
    char path[PATH_MAX];
    const ssize_t len = Sys().readlink(link, path, sizeof path - 1);
    if (len <= 0) return;
    path[len] = '\0';
    struct stat open_file{}, named{};
    if (Sys().fstat(fd, &open_file) == 0 && Sys().stat(path, &named) == 0 && open_file.st_dev == named.st_dev &&
        open_file.st_ino == named.st_ino)
        Sys().unlink(path);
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

void RemoveIfEnded(int fd) { g_unfinished = fd; }

void KeepIfEnded() { g_unfinished = -1; }

}  // namespace host::ending
