/*
 * Runs a program on a pseudo-terminal and mirrors its output in a libvterm emulator, so its screen
 * can be read as text and PC colours. The constructor sets up the emulator, paints the prefill and
 * forks the child; after that, output moves when a caller sends keys, pumps, waits or hangs up.
 * Bytes read from the master go to the raw log and the emulator, whose replies join typed keys in
 * one queue back to the master. End of output and exit of the child are tracked separately, as
 * either can come first. GetScreen copies the emulator's state into an independent Screen.
 */
#include "pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "child_setup.h"

namespace harness {

namespace {

// The size of the code point picks one to four bytes: the lead byte holds the top bits and each
// following byte six more. U+00E9 becomes C3 A9, U+2588 becomes E2 96 88.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the UTF-8 sequence starting with byte b; a stray byte counts as one.
size_t Utf8Length(unsigned char b) {
    // Bytes from F8 up fail this test and fall to the next line, which gives them 1, as they start
    // no sequence. Continuation bytes 80 to BF reach the last return.
    if (b >= 0xF0 && b < 0xF8) return 4;
    if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
    if (b >= 0xC0) return 2;
    return 1;
}

// ANSI colour m -> PC colour: the PC-to-ANSI table 0,4,2,6,1,5,3,7 swaps
// blue/red and cyan/yellow, so it is its own inverse.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int PcColour(const VTermColor& c, int default_colour) {
    // A default colour can carry an index or RGB value as well, so this flag has to be tested
    // first.
    if ((c.type & VTERM_COLOR_DEFAULT_MASK) != 0) return default_colour;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        const int idx = c.indexed.idx;
        // Bit 3 is brightness and passes through; the low three bits are mapped. ANSI 1 gives PC
        // 4, and ANSI 9 gives 8|4 = 12.
        if (idx < 16) return (idx & 8) | kAnsiToPc[idx & 7];
        return idx;  // 256-colour palette: no PC equivalent, shown as is
    }
    return -1;  // direct RGB colour: no PC equivalent
}

// The '?' stands for -1 and for palette indexes above 15, so a colour still takes one character
// and the dump's columns stay aligned.
char HexDigit(int v) {
    if (v < 0 || v > 15) return '?';
    return "0123456789abcdef"[v];
}

using Clock = std::chrono::steady_clock;

}  // namespace

// ---------------------------------------------------------------- Screen

Screen::Screen(int rows, int cols) : rows_(rows), cols_(cols), cells_(static_cast<size_t>(rows * cols)) {}

int Screen::rows() const { return rows_; }
int Screen::cols() const { return cols_; }

// Cells are stored row by row: with 80 columns, (1,1) is element 0 and (2,1) is element 80.
// Positions off the screen throw instead of wrapping into a neighbouring row.
Cell& Screen::At(int row, int col) {
    if (row < 1 || row > rows_ || col < 1 || col > cols_) {
        throw std::out_of_range("Screen::At(" + std::to_string(row) + "," + std::to_string(col) + ")");
    }
    return cells_[static_cast<size_t>((row - 1) * cols_ + (col - 1))];
}

// Shares the range check of the other overload, which itself changes nothing, so casting const
// away modifies no cell.
const Cell& Screen::At(int row, int col) const { return const_cast<Screen*>(this)->At(row, col); }

// Here c counts cells and i counts bytes. Cells beyond the end of the text keep their content, and
// a start left of column 1 or a row off the screen throws from At once there is text to place.
void Screen::Put(int row, int col, std::string_view text, int fg, int bg) {
    size_t i = 0;
    for (int c = col; c <= cols_ && i < text.size(); ++c) {
        // The minimum keeps a sequence cut off at the end of the text from reaching past it.
        const size_t len = std::min(Utf8Length(static_cast<unsigned char>(text[i])), text.size() - i);
        Cell& cell = At(row, c);
        cell.ch = std::string(text.substr(i, len));
        cell.fg = fg;
        cell.bg = bg;
        i += len;
    }
}

// The result's byte length need not equal the column count: a cell may hold several bytes, and the
// right half of a double-width character holds none. An offset into it is therefore no column
// number.
std::string Screen::RowText(int row) const {
    std::string out;
    for (int c = 1; c <= cols_; ++c) out += At(row, c).ch;
    return out;
}

// Rows are searched one at a time, so text that runs on from one row to the next is not found.
bool Screen::Contains(std::string_view text) const {
    for (int r = 1; r <= rows_; ++r) {
        if (RowText(r).find(text) != std::string::npos) return true;
    }
    return false;
}

std::string Screen::DumpWithoutCursor() const {
    std::string out;
    for (int r = 1; r <= rows_; ++r) {
        char num[16];
        std::snprintf(num, sizeof num, "%02d|", r);
        std::string fg = "  |", bg = "  |";
        for (int c = 1; c <= cols_; ++c) {
            const Cell& cell = At(r, c);
            // The foreground of a blank cell is invisible, so a dot keeps it out of comparisons;
            // its background does show and is printed below.
            fg += cell.ch == " " ? '.' : HexDigit(cell.fg);
            bg += HexDigit(cell.bg);
        }
        out += num + RowText(r) + "|\n" + fg + "|\n" + bg + "|\n";
    }
    return out;
}

std::string Screen::Dump() const {
    return DumpWithoutCursor() + "cursor " + std::to_string(cursor_row) + "," + std::to_string(cursor_col) + "\n";
}

// ------------------------------------------------------------ PtySession

struct PtySession::Impl {
    VTerm* vt = nullptr;
    VTermScreen* vscreen = nullptr;
    int rows = 25, cols = 80;
    int master = -1;
    pid_t pid = -1;
    // Once set, the pid is neither waited for nor killed again, since the system may give the
    // number to another process. The status field has meaning from then on.
    bool reaped = false;
    // Set when reading ends or the master is closed by HangUp; from then on nothing is read
    // through ReadAvailable or written to the master.
    bool eof = false;
    int status = 0;
    bool discard_replies = false;
    // Filled by Take alone, so the prefill, which goes straight to Feed, does not appear here.
    std::string raw;
    std::string to_master;  // typed keys and terminal replies not yet written

    // libvterm calls this while it parses input, with what a real terminal would send back, such
    // as a cursor position report. The bytes are just queued; Take writes them once Feed has
    // returned.
    static void OnOutput(const char* s, size_t len, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (!self->discard_replies) self->to_master.append(s, len);
    }

    void Feed(const char* data, size_t len) { vterm_input_write(vt, data, len); }

    // Does not block: waitpid gives 0 while the child runs, and reaped stays false for a later
    // call to try again.
    void Reap() {
        if (reaped || pid <= 0) return;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) reaped = true;
    }

    // The master is non-blocking, so a full terminal ends the loop with EAGAIN and the rest stays
    // queued in order until Step finds the master writable.
    void FlushToMaster() {
        while (!to_master.empty() && !eof) {
            const ssize_t n = write(master, to_master.data(), to_master.size());
            if (n > 0) {
                to_master.erase(0, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n < 0 && errno != EAGAIN) to_master.clear();  // nobody left to read it
                return;
            }
        }
    }

    // Flushing after every chunk lets a program that asked the terminal something get its answer
    // during the same read, without waiting for the next Step.
    void Take(const char* data, size_t len) {
        raw.append(data, len);
        Feed(data, len);
        FlushToMaster();
    }

    // Reads what is ready; false at end of output.
    bool ReadAvailable() {
        if (eof) return false;
        char buf[8192];
        for (;;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                Take(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            // EIO once no process holds the terminal open.
            eof = true;
            // With eof already set, FlushToMaster does nothing, so emulator replies to these last
            // bytes are not typed into a terminal whose program is gone.
            ReadTheRest();
            return false;
        }
    }

    // EIO says the last holder has closed the terminal, not that its
    // output has been read: the kernel may still be passing the last bytes
    // on (under load whole lines came after it). The marker, written
    // through the terminal once nobody else holds it, comes out after
    // every byte written before it, so the output ends where it appears.
    void ReadTheRest() {
        static constexpr std::string_view kMarker = "[PTY-HARNESS-END-OF-OUTPUT-7F3A]";
        char name[128];
        if (master < 0 || ptsname_r(master, name, sizeof name) != 0) return;
        // O_NOCTTY keeps the harness from gaining a controlling terminal. O_NONBLOCK matters
        // because this same thread must drain the master: a blocking write to a full terminal
        // would wait on itself.
        const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave < 0) return;
        // Output the program stopped (Ctrl+S) would hold the marker back.
        tcflow(slave, TCOON);
        std::string held;  // read, but possibly the marker's beginning
        size_t sent = 0;
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            if (sent < kMarker.size()) {
                // The write may take part of the marker or fail when the terminal is full; sent
                // remembers the progress, and the next round goes on after the read below has made
                // room.
                const ssize_t n = write(slave, kMarker.data() + sent, kMarker.size() - sent);
                if (n > 0) sent += static_cast<size_t>(n);
            }
            pollfd p{master, POLLIN, 0};
            poll(&p, 1, 20);
            char buf[8192];
            ssize_t n;
            while ((n = read(master, buf, sizeof buf)) > 0) held.append(buf, static_cast<size_t>(n));
            const size_t at = held.find(kMarker);
            if (at != std::string::npos) {
                held.resize(at);
                break;
            }
            // The last 31 bytes, one fewer than the marker's 32, could be its beginning and are
            // held back. With 100 bytes held, 69 are passed on; with 10, none.
            const size_t safe = held.size() - std::min(held.size(), kMarker.size() - 1);
            Take(held.data(), safe);
            held.erase(0, safe);
        }
        // Passes on what came before the marker or, when time ran out, whatever was still held.
        Take(held.data(), held.size());
        close(slave);
    }

    // One round of waiting up to ms for output; returns early when some arrives.
    void Step(int ms) {
        if (eof) {
            // Output is over; only the exit status is still to come.
            Reap();
            // A plain sleep: polling a hung-up master would return at once and make the callers'
            // wait loops spin.
            if (!reaped) poll(nullptr, 0, std::min(ms, 5));
            return;
        }
        FlushToMaster();
        // POLLOUT is asked for just while bytes are queued; a terminal with room is writable, so
        // poll would otherwise return immediately without output.
        pollfd p{master, static_cast<short>(POLLIN | (to_master.empty() ? 0 : POLLOUT)), 0};
        const int r = poll(&p, 1, ms);
        if (r > 0) {
            if (p.revents & POLLOUT) FlushToMaster();
            // A hang-up or error also leads to a read, because it is the read that delivers
            // remaining bytes and then reports the end.
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) ReadAvailable();
        }
        Reap();
    }
};

PtySession::PtySession(const RunOptions& options) : impl_(std::make_unique<Impl>()) {
    if (options.argv.empty()) throw std::invalid_argument("PtySession: empty argv");
    Impl& im = *impl_;
    im.rows = options.rows;
    im.cols = options.cols;
    im.vt = vterm_new(im.rows, im.cols);
    vterm_set_utf8(im.vt, 1);
    // The emulator keeps this pointer; it stays valid because Impl lives on the heap for as long
    // as the session.
    vterm_output_set_callback(im.vt, &Impl::OnOutput, &im);
    VTermState* state = vterm_obtain_state(im.vt);
    VTermColor fg, bg;
    // Grey 7 on black 0 matches the defaults of Cell and those GetScreen passes to PcColour.
    vterm_color_indexed(&fg, 7);
    vterm_color_indexed(&bg, 0);
    vterm_state_set_default_colors(state, &fg, &bg);
    im.vscreen = vterm_obtain_screen(im.vt);
    // Without this, libvterm would not keep a separate buffer for programs that switch to the
    // alternate screen and back.
    vterm_screen_enable_altscreen(im.vscreen, 1);
    vterm_screen_reset(im.vscreen, 1);
    if (!options.prefill.empty()) {
        // Replies to queries in the prefill would reach the child as typed keys.
        im.discard_replies = true;
        im.Feed(options.prefill.data(), options.prefill.size());
        im.discard_replies = false;
    }

    // Everything the child needs is prepared before the fork.
    std::vector<std::string> args = options.argv;
    // TERM=xterm first, so that env may replace it and unset_env remove it.
    std::vector<std::string> changes{"TERM=xterm"};
    for (const auto& u : options.unset_env) {
        // BuildEnvironment applies the changes after removing the unset names, so the entry has to
        // go from the list itself or TERM would come back.
        if (u == "TERM") changes.clear();
    }
    changes.insert(changes.end(), options.env.begin(), options.env.end());
    std::vector<std::string> envs = BuildEnvironment(changes, options.unset_env);
    std::vector<char*> arg_ptrs = PointersTo(args);
    std::vector<char*> env_ptrs = PointersTo(envs);

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(im.rows);
    ws.ws_col = static_cast<unsigned short>(im.cols);
    // Passing the size here means the child finds the right dimensions from its first instruction,
    // with no resize to wait for.
    const pid_t pid = forkpty(&im.master, nullptr, nullptr, &ws);
    if (pid < 0) {
        // The destructor does not run when a constructor throws, so the emulator is freed here.
        vterm_free(im.vt);
        throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ResetChildSignals();
        // Both redirections come before chdir, so relative file paths are resolved in the caller's
        // directory, not in cwd. Failures are printed to stderr, which is the terminal, and so
        // show up on the screen.
        if (!options.stdin_path.empty()) {
            const int fd = open(options.stdin_path.c_str(), O_RDONLY);
            if (fd < 0) {
                std::perror(options.stdin_path.c_str());
                _exit(127);
            }
            dup2(fd, 0);
            // If open returned 0 itself, dup2 changed nothing and closing would take the child's
            // stdin away.
            if (fd != 0) close(fd);
        }
        if (!options.stdout_path.empty()) {
            const int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0) {
                std::perror(options.stdout_path.c_str());
                _exit(127);
            }
            dup2(fd, 1);
            if (fd != 1) close(fd);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            std::perror(options.cwd.c_str());
            _exit(127);
        }
        execvpe(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        std::perror(arg_ptrs[0]);
        _exit(127);
    }
    im.pid = pid;
    // A program started later would otherwise inherit the master, and closing it in HangUp would
    // no longer hang up the terminal.
    fcntl(im.master, F_SETFD, FD_CLOEXEC);
    // ReadAvailable reads until EAGAIN; on a blocking master it would stall as soon as the child
    // fell silent.
    fcntl(im.master, F_SETFL, fcntl(im.master, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
    Impl& im = *impl_;
    im.Reap();
    // The blocking wait after SIGKILL leaves no zombie behind; it is repeated if a signal
    // interrupts it.
    if (im.pid > 0 && !im.reaped) {
        kill(im.pid, SIGKILL);
        while (waitpid(im.pid, &im.status, 0) < 0 && errno == EINTR) {}
    }
    if (im.master >= 0) close(im.master);
    vterm_free(im.vt);
}

// Keys queue behind anything still unwritten, so order is kept. What the terminal does not accept
// now goes out in later Steps.
void PtySession::SendKeys(std::string_view bytes) {
    impl_->to_master.append(bytes);
    impl_->FlushToMaster();
}

// Waits out the whole time even if output ends early, in slices of at most 20 ms. With ms at 0 or
// below it just reads what is ready.
void PtySession::Pump(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        impl_->Step(static_cast<int>(std::min<long long>(left, 20)));
    }
    impl_->ReadAvailable();
}

void PtySession::HangUp() {
    Impl& im = *impl_;
    // Output already waiting is taken first, since it is lost once the master closes. The -1 and
    // eof set below keep later calls, and the destructor, off the closed descriptor.
    im.ReadAvailable();
    if (im.master >= 0) close(im.master);
    im.master = -1;
    im.eof = true;
}

void PtySession::Resize(int rows, int cols) {
    Impl& im = *impl_;
    // GetScreen sizes its loops by these two, so they must change together with the emulator.
    im.rows = rows;
    im.cols = cols;
    vterm_set_size(im.vt, rows, cols);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(im.master, TIOCSWINSZ, &ws);
}

// Looks before waiting, so text already there succeeds even with a timeout of 0. It searches the
// screen, not the raw log: text painted and erased within one Step goes unseen.
bool PtySession::WaitForText(std::string_view text, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (GetScreen().Contains(text)) return true;
        if (impl_->eof || Clock::now() >= end) break;
        impl_->Step(20);
    }
    return GetScreen().Contains(text);
}

bool PtySession::WaitForExit(int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Both conditions are needed: the child may be reaped while output is still unread. If another
    // process keeps the terminal open, this runs to the timeout and the result still tells whether
    // the child itself ended.
    while ((!impl_->reaped || !impl_->eof) && Clock::now() < end) {
        impl_->Step(20);
    }
    impl_->Reap();
    return impl_->reaped;
}

int PtySession::ExitCode() const {
    if (!impl_->reaped || !WIFEXITED(impl_->status)) return -1;
    return WEXITSTATUS(impl_->status);
}

int PtySession::TermSignal() const {
    if (!impl_->reaped || !WIFSIGNALED(impl_->status)) return 0;
    return WTERMSIG(impl_->status);
}

pid_t PtySession::Pid() const { return impl_->pid; }

Screen PtySession::GetScreen() {
    Impl& im = *impl_;
    Screen s(im.rows, im.cols);
    VTermScreenCell vc;
    for (int r = 0; r < im.rows; ++r) {
        for (int c = 0; c < im.cols; ++c) {
            vterm_screen_get_cell(im.vscreen, VTermPos{r, c}, &vc);
            Cell& cell = s.At(r + 1, c + 1);
            // A first character of 0 is a cell with nothing written in it; it becomes a space so
            // that RowText keeps its columns.
            if (vc.chars[0] == 0) {
                // assign(1, c), not = " ": GCC 12 warns a false -Wrestrict
                // on the literal assignment at -O3.
                cell.ch.assign(1, ' ');
            } else if (vc.chars[0] == 0xFFFFFFFFu) {
                cell.ch.clear();  // right half of a double-width character
            } else {
                cell.ch.clear();
                // A cell can hold a base character followed by combining marks; the list ends at a
                // 0 or at the array's limit.
                for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && vc.chars[k] != 0; ++k) {
                    AppendUtf8(cell.ch, vc.chars[k]);
                }
            }
            cell.fg = PcColour(vc.fg, 7);
            cell.bg = PcColour(vc.bg, 0);
        }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(im.vt), &pos);
    // libvterm counts from 0 and Screen from 1, so the top left corner (0,0) is reported as 1,1.
    s.cursor_row = pos.row + 1;
    s.cursor_col = pos.col + 1;
    return s;
}

std::string PtySession::RawOutput() const { return impl_->raw; }

}  // namespace harness
