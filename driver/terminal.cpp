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
    drawn_ = DrawnScreen(rows_, cols_);
    host::term::Pos at = host::term::ReadCursorPos();
    start_ = Pos{at.row, at.col};
    host::term::HideCursor();
    host::term::SetScrollRegion(1, rows_ - 1);
    host::term::MoveCursor(start_.row, std::min(start_.col, cols_));
}

std::vector<std::string> TerminalDisplay::Cells(std::string_view text) { return host::glyphs::DisplayCells(text); }

void TerminalDisplay::Put(Pos at, const std::vector<std::string>& cells, Attr attr) {
    std::string run;
    for (const std::string& cell : cells) {
        run += cell;
    }
    MoveTo(at);
    UseColour(attr);
    host::term::Send(run);
    drawn_.Put(at, cells, attr);
}

// Erasing a line fills it with the current background, which is what the
// text window shows after clearing.
void TerminalDisplay::BlankRows(int top, int bottom, Attr attr) {
    UseColour(attr);
    for (int row = top; row <= bottom; ++row) {
        host::term::MoveCursor(row, 1);
        host::term::Send("\x1b[2K");
    }
    drawn_.Blank(top, bottom, attr);
}

// A line feed on the last row of the scroll region scrolls only the region
// and fills the new row with the current background.
void TerminalDisplay::ScrollWindow(Attr attr) {
    UseColour(attr);
    host::term::MoveCursor(rows_ - 1, 1);
    host::term::Send("\n");
    drawn_.ScrollUp(rows_ - 1, attr);
}

void TerminalDisplay::PlaceCursor(Pos at) { MoveTo(at); }

// The steps set their colour before a command so that what the command
// writes shows in it.
void TerminalDisplay::HandOver(Pos at, Attr attr) {
    RedrawAfterStop();
    handed_over_ = true;
    handed_at_ = at;
    handed_attr_ = attr;
    host::term::ResetScrollRegion();
    MoveTo(at);
    UseColour(attr);
    host::term::CursorUnderline();
    host::term::ShowCursor();
    host::term::Flush();
    host::term::Suspend();
}

Pos TerminalDisplay::TakeBack() {
    handed_over_ = false;
    host::term::Resume();
    host::term::HideCursor();
    host::term::Pos at = host::term::ReadCursorPos();
    host::term::SetScrollRegion(1, rows_ - 1);
    return Pos{at.row, at.col};
}

void TerminalDisplay::Finish(Pos at) {
    RedrawAfterStop();
    host::term::ResetScrollRegion();
    MoveTo(at);
    host::term::CursorDefault();
    host::term::ShowCursor();
    host::term::Flush();
    host::term::Restore();
}

// Everything drawn comes back; then the display is as the driver or the
// command it had handed the display to left it: the text window as scroll
// region and the cursor hidden, or the region reset and the cursor shown at
// the command's start.
void TerminalDisplay::Redraw() {
    host::term::TakeResumed();
    host::term::Send(drawn_.Redraw());
    if (handed_over_) {
        MoveTo(handed_at_);
        UseColour(handed_attr_);
        host::term::ShowCursor();
    } else {
        host::term::SetScrollRegion(1, rows_ - 1);
        host::term::HideCursor();
    }
    host::term::Flush();
}

// A stop during the driver's own steps is seen at its next hand-over or
// at its end.
void TerminalDisplay::RedrawAfterStop() {
    if (host::term::TakeResumed()) Redraw();
}

void TerminalDisplay::StreamWrite(std::string_view bytes) { host::process::WriteAll(1, std::string(bytes)); }

// A pending wrap (column W+1) or a column a command left beyond the row
// shows the cursor on the last column.
void TerminalDisplay::MoveTo(Pos at) { host::term::MoveCursor(at.row, std::min(at.col, cols_)); }

void TerminalDisplay::UseColour(Attr attr) { host::term::SetColour(attr.fg, attr.blink, attr.bg); }

}  // namespace tarnweld
