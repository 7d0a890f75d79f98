#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tool_run.h"

namespace harness {

// One screen cell; colours are PC colour numbers (fg 0-15, bg 0-7), mapped back
// from the terminal's indexed colours (ANSI index i -> PC number by the inverse
// of 0,4,2,6,1,5,3,7; bright indexes 8-15 -> PC 8-15 likewise).
struct Cell {
    std::string ch = " ";
    int fg = 7;
    int bg = 0;
};

class Screen {
public:
    explicit Screen(int rows = 25, int cols = 80);  // all blank, fg 7, bg 0
    int rows() const;
    int cols() const;
    Cell& At(int row, int col);  // 1-based
    const Cell& At(int row, int col) const;
    // Writes UTF-8 text from (row, col), one code point per cell, in these colours;
    // stops at the row's end (no wrap).
    void Put(int row, int col, std::string_view text, int fg, int bg = 0);
    std::string RowText(int row) const;  // full width, blanks kept
    // Whole screen for comparison, three lines per row:
    //   "NN|<text>|" , "  |<fg per cell: hex digit, '.' for a blank cell>|" , "  |<bg per cell digit>|"
    // then a last line "cursor R,C". Blank = the cell shows a space.
    std::string Dump() const;
    std::string DumpWithoutCursor() const;
    // True when some row's text contains text.
    bool Contains(std::string_view text) const;
    int cursor_row = 1, cursor_col = 1;

private:
    int rows_, cols_;
    std::vector<Cell> cells_;
};

struct RunOptions {
    std::vector<std::string> argv;       // argv[0] is the program's path
    std::vector<std::string> env;        // "NAME=value": added to, or replacing, the inherited environment
    std::vector<std::string> unset_env;  // names removed from the environment
    std::string cwd;                     // empty: the caller's
    int rows = 25, cols = 80;
    std::string stdout_path;  // non-empty: the child's stdout goes to this file (the pty stays its controlling
                              // terminal, stdin and stderr)
    std::string stdin_path;   // non-empty: the child's stdin comes from this file ("/dev/null" allowed)
    std::string prefill;      // bytes fed to the screen emulator before the child starts, to paint a screen beforehand
};

class PtySession {
public:
    explicit PtySession(
        const RunOptions& options);  // forkpty; the child is session leader with the pty as controlling terminal
    ~PtySession();                   // kills and reaps a child still running
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;
    void SendKeys(std::string_view bytes);  // written to the pty master (typed keys)
    void Pump(int ms);                      // feeds child output into the emulator for about ms
    void HangUp();                          // closes the master, as a closed terminal window does
    void Resize(int rows,
                int cols);  // a new terminal size: the emulator's screen and the pty's (the child gets SIGWINCH)
    bool WaitForText(std::string_view text, int timeout_ms = 5000);  // until the screen contains text
    // Pumps output while waiting; after the exit, reads on until no process
    // holds the terminal and every byte written to it has been read.
    bool WaitForExit(int timeout_ms = 10000);
    int ExitCode() const;    // exit code, or -1 when not exited normally / not yet
    int TermSignal() const;  // signal that ended it, 0 if none
    pid_t Pid() const;
    Screen GetScreen();             // the emulator's screen and cursor now
    std::string RawOutput() const;  // every byte the child wrote to the pty

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace harness
