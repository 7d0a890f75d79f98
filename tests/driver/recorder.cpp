// A command interpreter stand-in for the driver's tests.
//
// It appends its arguments, joined by 0x1F and ended by 0x1E, to the file
// that DRIVER_RECORD_LOG names, so a test sees every command line byte for
// byte. For a copy command it acts like the copy tool as far as the screen
// goes: with its output sent to nul it only moves the cursor to column 49
// of the row it stands on (where the real tool's progress indicator ends);
// otherwise it writes a copy line.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Record(int argc, char** argv) {
    const char* log = std::getenv("DRIVER_RECORD_LOG");
    if (log == nullptr) {
        return;
    }
    std::string record;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            record += '\x1f';
        }
        record += argv[i];
    }
    record += '\x1e';
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        ssize_t written = write(fd, record.data(), record.size());
        (void)written;
        close(fd);
    }
}

// Reads the cursor row with ESC[6n; 0 when the terminal does not answer.
int CursorRow(int tty) {
    termios saved{};
    tcgetattr(tty, &saved);
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &raw);
    ssize_t sent = write(tty, "\x1b[6n", 4);
    (void)sent;
    std::string reply;
    while (reply.find('R') == std::string::npos) {
        pollfd pfd{tty, POLLIN, 0};
        if (poll(&pfd, 1, 2000) <= 0) {
            break;
        }
        char c;
        if (read(tty, &c, 1) != 1) {
            break;
        }
        reply += c;
    }
    tcsetattr(tty, TCSANOW, &saved);
    int row = 0;
    int col = 0;
    std::size_t start = reply.find("\x1b[");
    if (start == std::string::npos || std::sscanf(reply.c_str() + start, "\x1b[%d;%dR", &row, &col) != 2) {
        return 0;
    }
    return row;
}

void ActLikeTheCopyTool(std::string_view text) {
    if (text.find(" > nul ") != std::string_view::npos) {
        int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
        if (tty < 0) {
            return;
        }
        int row = CursorRow(tty);
        if (row > 0) {
            std::string move = "\x1b[" + std::to_string(row) + ";49H";
            ssize_t sent = write(tty, move.data(), move.size());
            (void)sent;
        }
        close(tty);
        return;
    }
    text.remove_prefix(text.find("tesslan ") + 8);
    std::string_view source = text.substr(0, text.find(' '));
    std::string_view dest = text.substr(std::min(text.size(), source.size() + 1));
    dest = dest.substr(0, dest.find(' '));
    std::string line = "Copying " + std::string(source) + " to " + std::string(dest) + "\r\n";
    ssize_t written = write(1, line.data(), line.size());
    (void)written;
}

}  // namespace

int main(int argc, char** argv) {
    Record(argc, argv);
    if (argc == 3) {
        std::string_view text = argv[2];
        if (text.starts_with("tesslan ") || text.starts_with("       tesslan ")) {
            ActLikeTheCopyTool(text);
        }
    }
    return 0;
}
