#include "host/ending.h"

#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "host/sys.h"
#include "host/term.h"
#include "signals/term_breaks.h"

namespace host::ending {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

bool g_installed = false;

// Held output. While the program changes the buffer the handler must not
// read it: it leaves the signal to the program, which takes it up as soon
// as the buffer is whole again. While it is being written the handler
// writes only what is not out yet.
std::string g_held;
volatile sig_atomic_t g_held_written = 0;
volatile sig_atomic_t g_held_busy = 0;
volatile sig_atomic_t g_deferred = 0;

void SetBusy(sig_atomic_t busy) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_held_busy = busy;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The unfinished file's descriptor, -1 when none. Its name is looked up
// only when a signal comes, so noting it costs nothing.
volatile sig_atomic_t g_unfinished = -1;

// An unfinished file on a server: how to remove it, and the signal that
// came meanwhile (0 for none), taken up by EndIfPending. Set and cleared
// by the program only; the handler only reads g_remote and sets the
// signal.
void (*g_remote_remove)(void*) = nullptr;
void* g_remote_context = nullptr;
volatile sig_atomic_t g_remote = 0;
volatile sig_atomic_t g_remote_signal = 0;

// One ending signal at a time: another that comes while the handler runs
// waits, and then meets the default action.
void SetDisposition(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int blocked : kEndingSignals) sigaddset(&action.sa_mask, blocked);
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaction(sig, &action, nullptr);
}

// What still fits without waiting: an ending must not hang on a reader
// that never reads (a full pipe, a terminal stopped by Ctrl+S). Pieces of
// PIPE_BUF go out whole once the handle can be written.
void WriteWhatFits(const char* bytes, std::size_t len) {
    while (len > 0) {
        pollfd out{1, POLLOUT, 0};
        if (Sys().poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) return;
        const ssize_t n = Sys().write(1, bytes, len < PIPE_BUF ? len : PIPE_BUF);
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
    struct stat open_file {
    }, named{};
    if (Sys().fstat(fd, &open_file) == 0 && Sys().stat(path, &named) == 0 && open_file.st_dev == named.st_dev &&
        open_file.st_ino == named.st_ino)
        Sys().unlink(path);
}

// What every ending does before the program goes: the command ended with
// command_sig, the unfinished file removed, the held output written, the
// terminal put back.
void CleanUp(int command_sig) {
    process::detail::EndRunningCommand(command_sig);
    RemoveUnfinished();
    const std::size_t written = static_cast<std::size_t>(g_held_written);
    if (written < g_held.size()) WriteWhatFits(g_held.data() + written, g_held.size() - written);
    SetBusy(1);  // written: never again
    term::Restore();
}

void EndNow(int sig) {
    CleanUp(sig);
    SetDisposition(sig, SIG_DFL);
    raise(sig);
}

// An exception nobody catches (no memory left, say) ends the program with
// the same clean-up as an ending signal, and then as such an exception
// does.
[[noreturn]] void OnTerminate() {
    CleanUp(SIGTERM);
    std::abort();
}

// A signal that came while the buffer was changing ends the program now.
void TakeUpDeferred() {
    SetBusy(0);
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
    if (g_remote != 0)
        g_remote_signal = sig;
    else if (g_held_busy)
        g_deferred = sig;
    else
        EndNow(sig);
    errno = saved;
}

void HandleEndingSignal(int sig) { SetDisposition(sig, OnEndingSignal); }

bool Installed() { return g_installed; }

}  // namespace detail

void Install() {
    if (g_installed) return;
    g_installed = true;
    std::set_terminate(OnTerminate);
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) detail::HandleEndingSignal(sig);
    }
}

void HoldOutput(std::string_view bytes) {
    SetBusy(1);
    g_held.append(bytes);
    TakeUpDeferred();
}

// The buffer stays as it is during the write, which may wait long on a
// slow reader: a signal then ends the program at once.
// XXX a signal between a write and the note of its count writes that
// piece twice.
void WriteHeldOutput() {
    while (static_cast<std::size_t>(g_held_written) < g_held.size()) {
        const std::size_t written = static_cast<std::size_t>(g_held_written);
        ssize_t n = Sys().write(1, g_held.data() + written, g_held.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        g_held_written = static_cast<sig_atomic_t>(written + static_cast<std::size_t>(n));
    }
    SetBusy(1);
    g_held.clear();
    g_held_written = 0;
    TakeUpDeferred();
}

std::size_t HeldOutputSize() { return g_held.size() - static_cast<std::size_t>(g_held_written); }

void RemoveIfEnded(int fd) { g_unfinished = fd; }

void KeepIfEnded() {
    g_unfinished = -1;
    g_remote = 0;
    g_remote_remove = nullptr;
    g_remote_context = nullptr;
    // A signal that came while the file was noted ends the program now,
    // with nothing left to remove.
    if (g_remote_signal != 0) {
        const int sig = g_remote_signal;
        g_remote_signal = 0;
        EndNow(sig);
    }
}

void RemoveLaterIfEnded(void (*remove)(void*), void* context) {
    g_remote_remove = remove;
    g_remote_context = context;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_remote = 1;
}

void EndIfPending() {
    if (g_remote_signal == 0) return;
    const int sig = g_remote_signal;
    g_remote = 0;
    if (g_remote_remove != nullptr) g_remote_remove(g_remote_context);
    g_remote_remove = nullptr;
    g_remote_signal = 0;
    EndNow(sig);
}

}  // namespace host::ending
