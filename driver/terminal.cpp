// The console's display on the controlling terminal.
#include "terminal.h"

#include <algorithm>
#include <string>

#include "host/glyphs.h"
#include "host/process.h"
#include "host/term.h"

namespace tarnweld {

TerminalDisplay::TerminalDisplay() {
    host::term::Open();
    host::term::Size size = host::term::GetSize();
    rows_ = size.rows > 1 ? size.rows : 25;
    cols_ = size.cols > 0 ? size.cols : 80;
    host::term::Pos at = host::term::ReadCursorPos();
    start_ = Pos{at.row, at.col};
    host::term::HideCursor();
    host::term::SetScrollRegion(1, rows_ - 1);
    host::term::MoveCursor(start_.row, std::min(start_.col, cols_));
}

std::vector<std::string> TerminalDisplay::Cells(std::string_view text) {
    return host::glyphs::DisplayCells(text);
}

void TerminalDisplay::Put(Pos at, const std::vector<std::string>& cells, Attr attr) {
    std::string run;
    for (const std::string& cell : cells) {
        run += cell;
    }
    MoveTo(at);
    UseColour(attr);
    host::term::Send(run);
}

// Erasing a line fills it with the current background, which is what the
// text window shows after clearing.
void TerminalDisplay::BlankRows(int top, int bottom, Attr attr) {
    UseColour(attr);
    for (int row = top; row <= bottom; ++row) {
        host::term::MoveCursor(row, 1);
        host::term::Send("\x1b[2K");
    }
}

// A line feed on the last row of the scroll region scrolls only the region
// and fills the new row with the current background.
void TerminalDisplay::ScrollWindow(Attr attr) {
    UseColour(attr);
    host::term::MoveCursor(rows_ - 1, 1);
    host::term::Send("\n");
}

void TerminalDisplay::PlaceCursor(Pos at) {
    MoveTo(at);
}

// The steps set their colour before a command so that what the command
// writes shows in it.
void TerminalDisplay::HandOver(Pos at, Attr attr) {
    host::term::ResetScrollRegion();
    MoveTo(at);
    UseColour(attr);
    host::term::CursorUnderline();
    host::term::ShowCursor();
    host::term::Flush();
    host::term::Suspend();
}

Pos TerminalDisplay::TakeBack() {
    host::term::Resume();
    host::term::HideCursor();
    host::term::Pos at = host::term::ReadCursorPos();
    host::term::SetScrollRegion(1, rows_ - 1);
    return Pos{at.row, at.col};
}

void TerminalDisplay::Finish(Pos at) {
    host::term::ResetScrollRegion();
    MoveTo(at);
    host::term::CursorDefault();
    host::term::ShowCursor();
    host::term::Flush();
    host::term::Restore();
}

void TerminalDisplay::StreamWrite(std::string_view bytes) {
    host::process::WriteAll(1, std::string(bytes));
}

// A pending wrap (column W+1) or a column a command left beyond the row
// shows the cursor on the last column.
void TerminalDisplay::MoveTo(Pos at) {
    host::term::MoveCursor(at.row, std::min(at.col, cols_));
}

void TerminalDisplay::UseColour(Attr attr) {
    host::term::SetColour(attr.fg, attr.blink, attr.bg);
}

}  // namespace tarnweld
