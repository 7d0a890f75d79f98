// benchmeasure: runs one program and reports its wall-clock time and peak
// resident memory.
//
//   benchmeasure [--pty] [--out FILE] -- PROGRAM [ARG...]
//
// The child starts in a session of its own with standard input from
// /dev/null. Standard output and standard error go to /dev/null, to FILE
// with --out, or with --pty to a new pseudo-terminal (80 x 25) that is also
// the child's controlling terminal. The pseudo-terminal is drained while the
// child runs, and cursor position requests (ESC[6n) get a reply from a small
// cursor tracker, as a terminal would give them; with --out as well, what
// was drained is also written to FILE.
//
// Prints one line: "SECONDS MAXRSS_KIB STATUS BYTES": wall-clock seconds
// from fork to the end of wait4 (CLOCK_MONOTONIC), the child's ru_maxrss,
// its exit status (128 + signal number when a signal ended it, 127 when it
// could not be started) and the bytes read from the pseudo-terminal (0
// without --pty). Exits 0 when it measured, 2 on its own failure.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "benchmeasure: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: benchmeasure [--pty] [--out FILE] -- PROGRAM [ARG...]\n");
    std::exit(2);
}

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Follows the cursor over what a program sends to the terminal, far enough
// to answer position requests: printable text, CR, LF, BS, cursor movement
// and save/restore. Everything else is skipped.
class CursorTracker {
public:
    // Feeds output bytes; gives the replies the terminal would send.
    std::string Feed(std::string_view bytes) {
        std::string replies;
        for (char c : bytes) Step(static_cast<unsigned char>(c), replies);
        return replies;
    }

private:
    enum class State { Text, Escape, Csi };

    void Step(unsigned char byte, std::string& replies) {
        switch (state_) {
        case State::Text: Text(byte); break;
        case State::Escape:
            state_ = State::Text;
            if (byte == '[') {
                state_ = State::Csi;
                params_.clear();
            } else if (byte == '7') {
                saved_row_ = row_;
                saved_col_ = col_;
            } else if (byte == '8') {
                row_ = saved_row_;
                col_ = saved_col_;
            }
            break;
        case State::Csi:
            if (byte >= 0x40 && byte <= 0x7e) {
                state_ = State::Text;
                Csi(static_cast<char>(byte), replies);
            } else {
                params_ += static_cast<char>(byte);
            }
            break;
        }
    }

    void Text(unsigned char byte) {
        if (byte == 0x1b) {
            state_ = State::Escape;
        } else if (byte == '\r') {
            col_ = 1;
        } else if (byte == '\n') {
            LineFeed();
        } else if (byte == '\b') {
            if (col_ > 1) --col_;
        } else if (byte >= 0x20 && byte != 0x7f && (byte & 0xc0) != 0x80) {
            // One column per character; UTF-8 continuation bytes add none.
            if (col_ > kCols) {
                col_ = 1;
                LineFeed();
            }
            ++col_;
        }
    }

    void LineFeed() {
        if (row_ < kRows) ++row_;
    }

    int Param(std::size_t index, int fallback) const {
        std::size_t start = 0;
        for (std::size_t i = 0; i < index; ++i) {
            start = params_.find(';', start);
            if (start == std::string::npos) return fallback;
            ++start;
        }
        int value = 0;
        bool any = false;
        for (std::size_t i = start; i < params_.size() && params_[i] >= '0' && params_[i] <= '9'; ++i) {
            value = value * 10 + (params_[i] - '0');
            any = true;
        }
        return any && value > 0 ? value : fallback;
    }

    static int Clamp(int value, int high) { return value < 1 ? 1 : (value > high ? high : value); }

    void Csi(char final, std::string& replies) {
        if (!params_.empty() && (params_[0] == '?' || params_[0] == '>')) return;
        switch (final) {
        case 'H':
        case 'f':
            row_ = Clamp(Param(0, 1), kRows);
            col_ = Clamp(Param(1, 1), kCols);
            break;
        case 'A': row_ = Clamp(row_ - Param(0, 1), kRows); break;
        case 'B': row_ = Clamp(row_ + Param(0, 1), kRows); break;
        case 'C': col_ = Clamp(col_ + Param(0, 1), kCols); break;
        case 'D': col_ = Clamp(col_ - Param(0, 1), kCols); break;
        case 'G': col_ = Clamp(Param(0, 1), kCols); break;
        case 'd': row_ = Clamp(Param(0, 1), kRows); break;
        case 'r':
            row_ = 1;
            col_ = 1;
            break;
        case 'n':
            if (Param(0, 0) == 6)
                replies += "\x1b[" + std::to_string(row_) + ";" + std::to_string(Clamp(col_, kCols)) + "R";
            break;
        default: break;
        }
    }

    State state_ = State::Text;
    std::string params_;
    int row_ = 1;
    int col_ = 1;
    int saved_row_ = 1;
    int saved_col_ = 1;
};

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the child has gone; its reply no longer matters
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads the pseudo-terminal until every slave descriptor has closed; copies
// what it read to copy_fd unless that is -1.
unsigned long long Drain(int master, int copy_fd) {
    CursorTracker tracker;
    std::vector<char> buffer(65536);
    unsigned long long total = 0;
    for (;;) {
        ssize_t n = read(master, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // EIO: the slave side is closed
        }
        if (n == 0) break;
        total += static_cast<unsigned long long>(n);
        if (copy_fd >= 0) WriteAll(copy_fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        std::string replies = tracker.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!replies.empty()) WriteAll(master, replies);
    }
    return total;
}

// Opens both sides. The slave is opened here, before the fork, so that it is
// open from the child's first moment on: a master whose slave has not been
// opened yet reads as closed.
void OpenPty(int& master, int& slave) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) Fail("posix_openpt");
    if (grantpt(master) < 0 || unlockpt(master) < 0) Fail("grantpt/unlockpt");
    const char* name = ptsname(master);
    if (name == nullptr) Fail("ptsname");
    slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) Fail("open pty slave");
    winsize ws{};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    if (ioctl(slave, TIOCSWINSZ, &ws) < 0) Fail("TIOCSWINSZ");
}

[[noreturn]] void StartChild(char** argv, int slave, const char* out_file) {
    setsid();
    int in = open("/dev/null", O_RDONLY);
    int out = -1;
    if (slave >= 0) {
        out = slave;
        if (ioctl(out, TIOCSCTTY, 0) < 0) _exit(127);  // the pseudo-terminal becomes /dev/tty
    } else if (out_file != nullptr) {
        out = open(out_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    } else {
        out = open("/dev/null", O_WRONLY);
    }
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (in > 2) close(in);
    if (out > 2) close(out);
    execvp(argv[0], argv);
    _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    // Standard handles that the caller left closed would be taken by the
    // descriptors opened below and then overwritten in the child.
    for (int fd = open("/dev/null", O_RDWR); fd >= 0 && fd <= 2; fd = open("/dev/null", O_RDWR)) {}
    bool pty = false;
    const char* out_file = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--pty") {
            pty = true;
        } else if (arg == "--out" && i + 1 < argc) {
            out_file = argv[++i];
        } else if (arg == "--") {
            ++i;
            break;
        } else {
            Usage();
        }
    }
    if (i >= argc) Usage();

    int master = -1;
    int slave = -1;
    int copy_fd = -1;
    if (pty) {
        OpenPty(master, slave);
        if (out_file != nullptr) {
            copy_fd = open(out_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (copy_fd < 0) Fail(out_file);
        }
    }

    const double start = Now();
    pid_t child = fork();
    if (child < 0) Fail("fork");
    if (child == 0) StartChild(argv + i, slave, out_file);
    if (slave >= 0) close(slave);

    unsigned long long bytes = 0;
    if (pty) bytes = Drain(master, copy_fd);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) Fail("wait4");
    }
    const double seconds = Now() - start;
    if (master >= 0) close(master);
    if (copy_fd >= 0) close(copy_fd);

    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %ld %d %llu\n", seconds, usage.ru_maxrss, code, bytes);
    return 0;
}
