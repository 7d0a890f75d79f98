// The display and the keyboard: the controlling terminal.
//
// Cursor, colour, clearing and key reading act on /dev/tty even when standard
// output is redirected; without a terminal they act on nothing and a cursor
// read gives the last position the program placed. Output is gathered in a
// buffer and sent by Flush(), which every reading call (cursor position,
// keys) does first, so the screen is always current before the program
// waits.
//
// The terminal's modes, scroll region, cursor and (for a program that set
// colours) colours are put back at exit, when SIGINT, SIGQUIT, SIGTERM or
// SIGHUP ends the program (host/ending.h) and while Ctrl+Z (SIGTSTP) stops
// it. TERM=dumb counts as no terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host::term {

struct Size {
    int rows = 25;
    int cols = 80;
};

struct Pos {
    int row = 1;  // 1-based
    int col = 1;  // 1-based
};

// Opens /dev/tty once, puts it into non-canonical mode without echo (ISIG
// stays on, so Ctrl+C and Ctrl+\ still send SIGINT and SIGQUIT, and Ctrl+Z
// SIGTSTP) and installs the restore handlers.
// Gives false, and leaves every later call a no-op, when there is no terminal
// (or TERM is dumb).
// Calling it again does nothing.
bool Open();
bool HasTerminal();

// Size from the terminal; 25 x 80 when it reports none (or there is none).
Size GetSize();

// Raw bytes to the terminal, buffered until Flush().
void Send(std::string_view bytes);
void Flush();

// SGR for PC colour fg (0-15), blink, bg (0-7): "ESC[0;<fg>;<bg>[;5]m" with
// the PC-to-ANSI order 0,4,2,6,1,5,3,7 and 90+m for bright foregrounds. Pure.
std::string ColourSgr(int fg, bool blink, int bg);
void SetColour(int fg, bool blink, int bg);

void MoveCursor(int row, int col);          // ESC[row;colH, and remembered
void SetScrollRegion(int top, int bottom);  // ESC[top;bottomr (moves the cursor home)
void ResetScrollRegion();                   // ESC 7 ESC[r ESC 8
void HideCursor();                          // ESC[?25l
void ShowCursor();                          // ESC[?25h
void CursorUnderline();                     // ESC[3 q
void CursorDefault();                       // ESC[0 q

// Reads the cursor position with ESC[6n. Keys typed before the reply stay
// queued for ReadKey. No reply within half a second (or no terminal): the
// last position placed with MoveCursor, or the last one read.
Pos ReadCursorPos();

enum class KeyWait { NoWait, Wait };

// One key from the terminal, decoded: an ordinary key is one byte (Enter 13,
// Backspace 8, a lone Esc 27 once no further byte follows within about
// 50 ms); cursor and function keys are the DOS two-byte keys, NUL and scan
// code. NoWait gives "" when no key is waiting; Wait gives "" only when the
// terminal's input has ended (hang-up) or there is no terminal.
std::string ReadKey(KeyWait wait);

// True once the terminal's input has ended (it hung up): no key can come.
bool InputEnded();

// Returns once a key may be waiting, or after timeout_ms, or on a signal.
void WaitForKey(int timeout_ms);

// Drops every key typed so far (queued and in the terminal's input).
void DiscardTypeAhead();

// Puts the terminal back into the modes it had before Open() (for a child
// program) and takes the program's own modes again afterwards.
void Suspend();
void Resume();

// True once after the program was continued from a stop (Ctrl+Z, `fg`):
// whatever it had drawn may be gone.
bool TakeResumed();

// Puts back modes, scroll region, cursor and colours; safe to call more than
// once and from a signal handler.
void Restore();

}  // namespace host::term
