// Console, keyboard and timer services.
//
// The cursor row is read from the terminal only when it is not known: after
// SetCursor, and after text that stays inside its row, the console knows
// where the cursor stands, so a copy does not ask the terminal every block.
#include "console.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "host/clock.h"
#include "host/ending.h"
#include "host/glyphs.h"
#include "host/process.h"
#include "host/term.h"

namespace tesslan {
namespace {

struct Console {
    bool stdout_is_display = false;  // text moves the display's cursor too
    bool stdin_is_display = false;   // keys come from the terminal
    host::term::Size size;           // the display's size
    bool cursor_known = false;       // row and col below hold the cursor
    int row = 1;
    int col = 1;
    bool no_keys_ever = false;  // standard input is the null device, closed, or has ended
};

Console console;

// Follows the cursor over text that reaches the display, where every byte
// shows as a glyph of one column. Text that reaches the row's end makes the
// position unknown: the terminal's wrap is not predicted.
void TrackText(std::string_view text) {
    if (!console.stdout_is_display || !console.cursor_known) return;
    const int width = static_cast<int>(host::glyphs::ColumnCount(text));
    if (console.col + width > console.size.cols)
        console.cursor_known = false;
    else
        console.col += width;
}

void TrackLineEnd() {
    if (!console.stdout_is_display || !console.cursor_known) return;
    console.col = 1;
    if (console.row < console.size.rows) ++console.row;
}

// Text for the display is written at once, so what the screen shows is
// always current. Redirected text is gathered and written before every
// wait for a key, at the end, after each run of blocks and once a good
// stretch has gathered after a file (FlushOutput, FlushOutputSoon): the
// same bytes in fewer writes. A signal that ends the run writes what is
// gathered too.
void WriteRaw(std::string_view bytes) {
    if (console.stdout_is_display)
        host::process::WriteAll(1, std::string(bytes));
    else
        host::ending::HoldOutput(bytes);
}

void WriteOut(std::string_view text) {
    if (text.empty()) return;
    if (console.stdout_is_display)
        host::process::WriteAll(1, host::glyphs::Visible(text));
    else
        host::ending::HoldOutput(text);
}

}  // namespace

void OpenConsole() {
    host::process::IgnoreBrokenPipe();
    host::process::IgnoreFileSizeLimit();
    host::term::Open();
    console.stdout_is_display = host::process::IsTerminal(1) && host::term::HasTerminal();
    console.stdin_is_display = host::process::IsTerminal(0) && host::term::HasTerminal();
    // A closed standard input is never read: the number may go to a file
    // the tool opens.
    console.no_keys_ever = !console.stdin_is_display && (host::process::IsNullDevice(0) || !host::process::IsOpen(0));
    console.size = host::term::GetSize();
    if (console.size.rows < 1 || console.size.cols < 1) console.size = host::term::Size{};
}

void PrintText(std::string_view text) {
    WriteOut(text);
    TrackText(text);
}

bool OutputIsDisplay() { return console.stdout_is_display; }

void PrintLine(std::string_view text) {
    PrintText(text);
    WriteRaw("\r\n");
    TrackLineEnd();
}

void FlushOutput() { host::ending::WriteHeldOutput(); }

void FlushOutputSoon() {
    constexpr std::size_t kStretch = 16 * 1024;
    if (host::ending::HeldOutputSize() >= kStretch) FlushOutput();
}

void PrintRepeated(std::string_view text, std::uint64_t times) {
    constexpr std::size_t kStretch = 64 * 1024;
    std::size_t held = 0;
    for (std::uint64_t i = 0; i < times; ++i) {
        PrintText(text);
        held += text.size();
        if (held >= kStretch && !console.stdout_is_display) {
            FlushOutput();
            held = 0;
        }
    }
}

int CursorRow() {
    if (!console.cursor_known) {
        const host::term::Pos pos = host::term::ReadCursorPos();
        console.row = pos.row;
        console.col = pos.col;
        console.cursor_known = true;
    }
    return console.row;
}

void SetCursor(int row, int col) {
    // The display's cells run on from one row into the next.
    const int cols = console.size.cols;
    if (col < 1) col = 1;
    if (col > cols && !console.stdout_is_display) {
        // Nothing is written at this place: it only tells whoever reads the
        // cursor afterwards (the backup driver placing its next line) that
        // the row is used up. A terminal cannot hold a column beyond its
        // last, and the cell it runs on to would put that reader a row too
        // low; the last column says "no room on this row" as well.
        col = cols;
    }
    row += (col - 1) / cols;
    col = (col - 1) % cols + 1;
    if (row > console.size.rows) row = console.size.rows;
    if (row < 1) row = 1;
    host::term::MoveCursor(row, col);
    // Text goes to standard output on its own road: the move must reach the
    // display before it.
    host::term::Flush();
    console.row = row;
    console.col = col;
    console.cursor_known = true;
}

// A line feed on the bottom row scrolls the whole display: no scroll
// region is in force while the tool runs.
int MakeRoom(int row, int col, int cells) {
    if (!console.stdout_is_display) return row;
    const int cols = console.size.cols;
    const int last_row = row + (std::max(col, 1) - 1 + cells - 1) / cols;
    const int beyond = last_row - console.size.rows;
    if (beyond <= 0) return row;
    host::term::MoveCursor(console.size.rows, 1);
    for (int i = 0; i < beyond; ++i) host::term::Send("\n");
    host::term::Flush();
    console.row = console.size.rows;
    console.col = 1;
    console.cursor_known = true;
    return row - beyond;
}

// On the display the part of the text on each row is placed by itself, so
// nothing rests on the terminal's own wrap.
void PrintAt(int row, int col, std::string_view text) {
    if (!console.stdout_is_display) {
        SetCursor(row, col);
        PrintText(text);
        return;
    }
    const std::vector<std::string> cells = host::glyphs::DisplayCells(text);
    const int cols = console.size.cols;
    SetCursor(row, col);
    std::size_t next = 0;
    while (next < cells.size()) {
        if (console.col > cols) SetCursor(console.row + 1, 1);
        const std::size_t run = std::min(cells.size() - next, static_cast<std::size_t>(cols - console.col + 1));
        std::string part;
        for (std::size_t i = next; i < next + run; ++i) part += cells[i];
        WriteRaw(part);
        console.col += static_cast<int>(run);
        next += run;
    }
    // Text that filled its row's last column leaves the terminal about to
    // wrap: where its cursor stands is asked again when it matters.
    if (console.col > cols) console.cursor_known = false;
}

void SetCursorShape() {
    host::term::ShowCursor();
    host::term::Flush();
}

// The null device never holds a key, so it is not asked; nor is an input
// that has ended, or a terminal that hung up. A look for a key waits for
// nothing, so what is gathered for redirected output may wait too: it goes
// out before any wait (WaitForKeyBriefly).
std::string ReadKey() {
    if (console.no_keys_ever) return "";
    if (console.stdin_is_display) {
        std::string key = host::term::ReadKey(host::term::KeyWait::NoWait);
        if (key.empty() && host::term::InputEnded()) console.no_keys_ever = true;
        return key;
    }
    // From a pipe or file: one byte, or NUL and the code of an extended key.
    bool ended = false;
    std::string key = host::process::ReadWaitingByte(0, &ended);
    if (key == std::string(1, '\0')) key += host::process::ReadWaitingByte(0, &ended);
    if (ended) console.no_keys_ever = true;
    return key;
}

bool KeysCanCome() { return !console.no_keys_ever; }

// Wakes a few times a second at most while nobody types. Whoever waits for
// a key has put a prompt out: it is written first.
void WaitForKeyBriefly(int most_ms) {
    FlushOutput();
    const int wait_ms = std::clamp(most_ms, 1, 200);
    if (console.no_keys_ever)
        host::process::WaitForInput(-1, wait_ms);
    else if (console.stdin_is_display)
        host::term::WaitForKey(wait_ms);
    else
        host::process::WaitForInput(0, wait_ms);
}

std::int32_t ClockTicks() { return host::clock::TicksSinceMidnight(); }

std::int64_t ElapsedClock() { return host::clock::MonotonicTicks(); }

std::int64_t ElapsedNanoseconds() { return host::clock::MonotonicNanoseconds(); }

void EndProgram() {
    FlushOutput();
    host::term::Flush();
    std::exit(0);
}

}  // namespace tesslan
