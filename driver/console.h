// The driver's screen model.
//
// The console keeps the print position, the colour attribute and, when
// standard output is not the terminal, a stream column of its own. Rows
// 1..R-1 form the text window: only they scroll and only they are cleared;
// row R keeps whatever the user or a command left there. Column W+1 is a
// pending wrap: the last character filled the row and the next one starts
// a new row, so a full-width line never leaves an empty row behind it.
//
// All the console knows of the hardware goes through Display, so the same
// model runs on the terminal and on an in-memory screen in the tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace tarnweld {

struct Pos {
    int row = 1;
    int col = 1;
};

// The colour attribute as the display shows it.
struct Attr {
    int fg = 7;          // 0-15
    bool blink = false;  // foreground number 16-31
    int bg = 0;          // 0-7
};

// The display and standard output as the console sees them.
class Display {
public:
    virtual ~Display() = default;
    virtual int Rows() = 0;
    virtual int Cols() = 0;
    // Where the display's cursor stands when the driver starts.
    virtual Pos CursorAtStart() = 0;
    // How text from data is shown: one string per column it takes.
    virtual std::vector<std::string> Cells(std::string_view text) = 0;
    // Writes cells from (row, col) on; they never pass the last column.
    virtual void Put(Pos at, const std::vector<std::string>& cells, Attr attr) = 0;
    // Blanks rows top..bottom in the attribute's background.
    virtual void BlankRows(int top, int bottom, Attr attr) = 0;
    // Scrolls rows 1..R-1 up by one and blanks row R-1.
    virtual void ScrollWindow(Attr attr) = 0;
    // Puts the hidden cursor at the print position.
    virtual void PlaceCursor(Pos at) = 0;
    // Gives the display to a command, whose text shows in the current
    // colour, and takes it back with the cursor position the command left.
    virtual void HandOver(Pos at, Attr attr) = 0;
    virtual Pos TakeBack() = 0;
    // Shows the cursor in its usual shape and puts the terminal back.
    virtual void Finish(Pos at) = 0;
    // Bytes for standard output when it is a file or a pipe.
    virtual void StreamWrite(std::string_view bytes) = 0;
    // Draws again all the driver drew, when the screen was lost to a stop.
    virtual void Redraw() {}
};

enum class Target { Screen, StandardOutput };

// The screen the driver's positions are made for.
inline constexpr int kStandardRows = 25;
inline constexpr int kStandardCols = 80;

// Called for a run-time failure inside the console; it does not return in
// the program (the tests let it throw).
using StopHandler = std::function<void(int number, Place place)>;

class Console {
public:
    Console(Display& display, Target target, StopHandler stop);

    void ClearScreen();
    void SetColour(int fg, int bg, Place loc = Place::Here());
    void SetCursor(int row, int col, Place loc = Place::Here());
    void PrintText(std::string_view text);
    void PrintLine(std::string_view text);
    void LineEnd();

    // Around a command: the cursor is shown at the print position, and the
    // position the command left becomes the new print position.
    void BeforeCommand();
    void AfterCommand();
    void Finish();
    void Redraw() { display_.Redraw(); }

    Pos Position() const { return pos_; }
    Target OutputTarget() const { return target_; }

private:
    void WriteOnScreen(std::string_view text);
    void WriteOnStream(std::string_view text);
    void NextRow();

    Display& display_;
    Target target_;
    StopHandler stop_;
    int rows_;            // R: the bottom row, outside the text window
    int cols_;            // W
    Pos pos_;             // print position; col W+1 is a pending wrap
    Attr colour_;         // attribute for text, clearing and scrolling
    int stream_col_ = 1;  // column on standard output when that is the target
};

}  // namespace tarnweld
