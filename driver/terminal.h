// The console's display on the controlling terminal.
#pragma once

#include "console.h"
#include "drawn.h"

namespace tarnweld {

// Draws on /dev/tty through host::term. The terminal's own pending-wrap
// flag is never relied on: every run of text is placed explicitly, and the
// text window is the terminal's scroll region, so a line feed on its last
// row scrolls exactly rows 1..R-1.
class TerminalDisplay : public Display {
public:
    TerminalDisplay();

    int Rows() override { return rows_; }
    int Cols() override { return cols_; }
    Pos CursorAtStart() override { return start_; }
    std::vector<std::string> Cells(std::string_view text) override;
    void Put(Pos at, const std::vector<std::string>& cells, Attr attr) override;
    void BlankRows(int top, int bottom, Attr attr) override;
    void ScrollWindow(Attr attr) override;
    void PlaceCursor(Pos at) override;
    void HandOver(Pos at, Attr attr) override;
    Pos TakeBack() override;
    void Finish(Pos at) override;
    void StreamWrite(std::string_view bytes) override;
    void Redraw() override;

private:
    void MoveTo(Pos at);
    void UseColour(Attr attr);
    void RedrawAfterStop();

    int rows_ = 25;
    int cols_ = 80;
    Pos start_;
    DrawnScreen drawn_{rows_, cols_};
    bool handed_over_ = false;  // a command has the display
    Pos handed_at_;             // where the command's output started
    Attr handed_attr_;          // and in which colour
};

}  // namespace tarnweld
