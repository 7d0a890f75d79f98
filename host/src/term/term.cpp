#include "host/term.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "host/ending.h"
#include "host/keys.h"
#include "host/sys.h"
#include "signals/term_breaks.h"

namespace host::term {
namespace {

// Scroll region reset (saving and restoring the cursor, since resetting the
// region homes it), cursor shown, cursor shape back to the terminal's own.
constexpr char kRestoreBytes[] =
    "\x1b"
    "7"
    "\x1b[r"
    "\x1b"
    "8"
    "\x1b[?25h"
    "\x1b[0 q";
// The terminal's own colours, last, for a program that set colours.
constexpr char kColoursBack[] = "\x1b[0m";

constexpr int kReportWaitMs = 500;
constexpr int kEscWaitMs = 50;

bool g_opened = false;
int g_fd = -1;  // the terminal, or -1 when there is none
termios g_original{};
termios g_own{};
std::string g_out;                      // output not yet flushed
std::string g_in;                       // input read but not yet decoded
bool g_input_ended = false;             // the terminal hung up: no key can come any more
Pos g_last;                             // last position placed or read
int g_late_reports = 0;                 // cursor reports asked for whose reply has not come
volatile sig_atomic_t g_coloured = 0;   // a colour was set: the terminal's own comes back at the end
volatile sig_atomic_t g_suspended = 0;  // the modes from before Open() are in force, for a child
volatile sig_atomic_t g_resumed = 0;    // continued after a stop, not yet told

// Writes all of `len` bytes; async-signal-safe.
void WriteRaw(const char* bytes, std::size_t len) {
    while (len > 0) {
        ssize_t n = Sys().write(g_fd, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        len -= static_cast<std::size_t>(n);
    }
}

void SetDisposition(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Ctrl+Z: the terminal is put back while the program is stopped; after
// `fg` the modes in force before come back and the program hears of it
// (TakeResumed) to draw its screen again.
void OnStopSignal(int sig) {
    int saved = errno;
    Restore();
    SetDisposition(sig, SIG_DFL);
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &stop, &before);  // stops here until continued
    sigprocmask(SIG_SETMASK, &before, nullptr);
    SetDisposition(sig, OnStopSignal);
    Sys().tcsetattr(g_fd, TCSANOW, g_suspended ? &g_original : &g_own);
    g_resumed = 1;
    errno = saved;
}

void InstallStopHandler() {
    struct sigaction old {};
    sigaction(SIGTSTP, nullptr, &old);
    if (old.sa_handler != SIG_IGN) SetDisposition(SIGTSTP, OnStopSignal);
}

// TERM=dumb understands no cursor or colour sequences.
bool DumbTerminal() {
    const char* name = std::getenv("TERM");
    return name != nullptr && std::string_view(name) == "dumb";
}

void RestoreAtExit() {
    Flush();
    Restore();
}

// Non-canonical input without echo; reads never block, waiting is done with
// poll() so that time-outs are ours.
termios OwnModes(termios modes) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    return modes;
}

std::int64_t NowMs() {
    timespec now{};
    Sys().clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits up to timeout_ms (-1: without limit) for input and queues it. False
// when nothing came: time-out, end of input or a failure.
bool ReadInput(int timeout_ms) {
    pollfd p{g_fd, POLLIN, 0};
    int ready;
    do {
        ready = Sys().poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char buf[256];
    ssize_t n;
    do {
        n = Sys().read(g_fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN)) g_input_ended = true;  // 0 or EIO after a hang-up
    if (n <= 0) return false;
    g_in.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Takes the first cursor report out of the queue, leaving the bytes around
// it in order.
bool TakeReport(Pos& pos) {
    int row = 0, col = 0;
    std::size_t length = 0;
    std::size_t at = keys::FindCursorReport(g_in, row, col, length);
    if (at == std::string::npos) return false;
    g_in.erase(at, length);
    pos = Pos{row, col};
    return true;
}

// Replies that came after ReadCursorPos gave up are not keys.
void DropLateReports() {
    Pos ignored;
    while (g_late_reports > 0 && TakeReport(ignored)) --g_late_reports;
}

// Decodes the first key in the queue, waiting briefly for the rest of an
// escape sequence. Gives "" when the queue held no key (only a sequence
// that is swallowed).
std::string DecodeQueued() {
    keys::Decoded d = keys::DecodeKey(g_in, false);
    while (d.need_more) {
        bool more = ReadInput(kEscWaitMs);
        d = keys::DecodeKey(g_in, !more);
    }
    g_in.erase(0, d.used);
    return d.key;
}

void SendNumbered(int a, int b, char final) { Send("\x1b[" + std::to_string(a) + ";" + std::to_string(b) + final); }

}  // namespace

namespace detail {

void DefaultBreaks() {
    for (int sig : {SIGINT, SIGQUIT}) {
        if (ending::detail::Installed())
            ending::detail::HandleEndingSignal(sig);
        else
            SetDisposition(sig, SIG_DFL);
    }
}

int TerminalFd() { return g_fd; }

}  // namespace detail

bool Open() {
    if (g_opened) return g_fd >= 0;
    g_opened = true;
    // Without a terminal a signal still has output to write and files to
    // remove.
    ending::Install();
    if (DumbTerminal()) return false;
    int fd = Sys().open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    if (Sys().tcgetattr(fd, &g_original) < 0) {
        Sys().close(fd);
        return false;
    }
    g_own = OwnModes(g_original);
    // Handlers first, so that no signal finds the modes changed and nobody
    // to put them back.
    g_fd = fd;
    InstallStopHandler();
    std::atexit(RestoreAtExit);
    Sys().tcsetattr(g_fd, TCSANOW, &g_own);
    return true;
}

bool HasTerminal() { return g_fd >= 0; }

Size GetSize() {
    Size size;
    winsize ws{};
    if (g_fd < 0 || Sys().ioctl_winsize(g_fd, &ws) < 0) return size;
    if (ws.ws_row > 0) size.rows = ws.ws_row;
    if (ws.ws_col > 0) size.cols = ws.ws_col;
    return size;
}

void Send(std::string_view bytes) {
    if (g_fd >= 0) g_out += bytes;
}

void Flush() {
    if (g_fd >= 0) WriteRaw(g_out.data(), g_out.size());
    g_out.clear();
}

// "ESC[0;<fg>;<bg>m", or "ESC[0;<fg>;<bg>;5m" when blinking: a full reset
// first, so that no attribute of an earlier colour survives.
std::string ColourSgr(int fg, bool blink, int bg) {
    static constexpr int kAnsiOfPc[] = {0, 4, 2, 6, 1, 5, 3, 7};
    int fore = (fg & 8 ? 90 : 30) + kAnsiOfPc[fg & 7];
    int back = 40 + kAnsiOfPc[bg & 7];
    std::string sgr = "\x1b[0;" + std::to_string(fore) + ";" + std::to_string(back);
    if (blink) sgr += ";5";
    return sgr + "m";
}

void SetColour(int fg, bool blink, int bg) {
    g_coloured = 1;
    Send(ColourSgr(fg, blink, bg));
}

void MoveCursor(int row, int col) {
    SendNumbered(row, col, 'H');
    g_last = Pos{row, col};
}

void SetScrollRegion(int top, int bottom) {
    SendNumbered(top, bottom, 'r');
    g_last = Pos{1, 1};
}

void ResetScrollRegion() {
    Send(
        "\x1b"
        "7"
        "\x1b[r"
        "\x1b"
        "8");
}
void HideCursor() { Send("\x1b[?25l"); }
void ShowCursor() { Send("\x1b[?25h"); }
void CursorUnderline() { Send("\x1b[3 q"); }
void CursorDefault() { Send("\x1b[0 q"); }

// Every report that arrives answers the oldest request still open; the one
// that answers this request is the last one we wait for.
Pos ReadCursorPos() {
    if (g_fd < 0) return g_last;
    Send("\x1b[6n");
    Flush();
    int open_requests = g_late_reports + 1;
    std::int64_t deadline = NowMs() + kReportWaitMs;
    Pos found;
    bool have = false;
    for (;;) {
        while (open_requests > 0 && TakeReport(found)) {
            have = true;
            --open_requests;
        }
        std::int64_t left = deadline - NowMs();
        // Nothing read before the time was up, or the input has ended.
        if (open_requests == 0 || left <= 0 || !ReadInput(static_cast<int>(left))) break;
    }
    g_late_reports = open_requests;
    if (have) g_last = found;
    return g_last;
}

std::string ReadKey(KeyWait wait) {
    if (g_fd < 0) return "";
    Flush();
    for (;;) {
        DropLateReports();
        if (g_in.empty()) {
            if (!ReadInput(wait == KeyWait::Wait ? -1 : 0)) return "";
            DropLateReports();
            if (g_in.empty()) continue;
        }
        std::string key = DecodeQueued();
        if (!key.empty()) return key;
    }
}

bool InputEnded() { return g_input_ended; }

// A wait is a point where an ending held back for a file on a server is
// taken up (host/ending.h).
void WaitForKey(int timeout_ms) {
    ending::EndIfPending();
    if (g_fd < 0 || !g_in.empty()) return;
    pollfd p{g_fd, POLLIN, 0};
    Sys().poll(&p, 1, timeout_ms);
    ending::EndIfPending();
}

void DiscardTypeAhead() {
    if (g_fd < 0) return;
    DropLateReports();
    g_in.clear();
    Sys().tcflush(g_fd, TCIFLUSH);
}

void Suspend() {
    if (g_fd < 0) return;
    Flush();
    g_suspended = 1;
    Sys().tcsetattr(g_fd, TCSANOW, &g_original);
}

void Resume() {
    if (g_fd < 0) return;
    g_suspended = 0;
    Sys().tcsetattr(g_fd, TCSANOW, &g_own);
}

bool TakeResumed() {
    if (!g_resumed) return false;
    g_resumed = 0;
    return true;
}

void Restore() {
    if (g_fd < 0) return;
    Sys().tcsetattr(g_fd, TCSANOW, &g_original);
    WriteRaw(kRestoreBytes, sizeof kRestoreBytes - 1);
    if (g_coloured) WriteRaw(kColoursBack, sizeof kColoursBack - 1);
}

}  // namespace host::term
