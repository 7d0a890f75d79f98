// The screen model: where text lands, when it wraps and what scrolls.
#include "console.h"

#include <algorithm>
#include <utility>

namespace tarnweld {

Place Place::Of(std::string_view file, std::uint32_t line) {
    std::uint32_t hash = 2166136261u;
    for (char c : file) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    Place place;
    place.segment = static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
    place.offset = static_cast<std::uint16_t>(line);
    return place;
}

Console::Console(Display& display, Target target, StopHandler stop)
    : display_(display), target_(target), stop_(std::move(stop)) {
    rows_ = display_.Rows();
    cols_ = display_.Cols();
    pos_ = display_.CursorAtStart();
    if (pos_.row >= rows_) {
        pos_.row = rows_ - 1;
    }
}

void Console::ClearScreen() {
    display_.BlankRows(1, rows_ - 1, colour_);
    pos_ = Pos{1, 1};
    display_.PlaceCursor(pos_);
}

void Console::SetColour(int fg, int bg, Place loc) {
    if (fg < 0 || fg > 31 || bg < 0 || bg > 15) {
        stop_(kIllegalFunctionCall, loc);
        return;
    }
    colour_ = Attr{fg % 16, fg >= 16, bg % 8};
}

// Positions are valid by the standard 25 x 80 screen, or by the display
// when it is larger. A smaller display clips them to its last row and
// column: its size never stops a backup.
void Console::SetCursor(int row, int col, Place loc) {
    if (row < 1 || row > std::max(rows_, kStandardRows) || col < 1 || col > std::max(cols_, kStandardCols)) {
        stop_(kIllegalFunctionCall, loc);
        return;
    }
    pos_ = Pos{std::min(row, rows_), std::min(col, cols_)};
    display_.PlaceCursor(pos_);
}

void Console::PrintText(std::string_view text) {
    if (target_ == Target::Screen) {
        WriteOnScreen(text);
    } else {
        WriteOnStream(text);
    }
}

void Console::PrintLine(std::string_view text) {
    PrintText(text);
    LineEnd();
}

void Console::LineEnd() {
    if (target_ == Target::StandardOutput) {
        display_.StreamWrite("\r\n");
        stream_col_ = 1;
        return;
    }
    NextRow();
    display_.PlaceCursor(pos_);
}

// Rows below the window's last row do not exist for text: a line end there,
// or on the bottom row, scrolls the window and stays on its last row.
void Console::NextRow() {
    if (pos_.row >= rows_ - 1) {
        display_.ScrollWindow(colour_);
        pos_.row = rows_ - 1;
    } else {
        ++pos_.row;
    }
    pos_.col = 1;
}

// A text that does not fit behind the print column starts on a new row,
// unless it already starts at column 1, where it simply wraps. An empty
// text fits even behind the last column, so it adds no row. The cells
// are sent in runs, one per row, each placed explicitly. A wide character
// never straddles two rows: as on a terminal, the row's last column stays
// blank and the character starts the next row.
void Console::WriteOnScreen(std::string_view text) {
    std::vector<std::string> cells = display_.Cells(text);
    long room = static_cast<long>(cols_) - (pos_.col - 1);
    if (!cells.empty() && static_cast<long>(cells.size()) > room && pos_.col > 1) {
        NextRow();
    }
    std::size_t next = 0;
    while (next < cells.size()) {
        if (pos_.col > cols_) {
            NextRow();
        }
        std::size_t run = std::min(cells.size() - next, static_cast<std::size_t>(cols_ - pos_.col + 1));
        const bool wide_cut = cols_ > 1 && next + run < cells.size() && cells[next + run].empty();
        std::vector<std::string> part(cells.begin() + static_cast<long>(next),
                                      cells.begin() + static_cast<long>(next + run - (wide_cut ? 1 : 0)));
        if (wide_cut) {
            part.emplace_back(" ");
        }
        display_.Put(pos_, part, colour_);
        pos_.col += static_cast<int>(run);
        next += run - (wide_cut ? 1 : 0);
    }
    display_.PlaceCursor(pos_);
}

// A file or pipe gets the texts as they stand; it never wraps, but the fit
// rule still starts a long text on a new line.
void Console::WriteOnStream(std::string_view text) {
    long room = static_cast<long>(cols_) - (stream_col_ - 1);
    if (!text.empty() && static_cast<long>(text.size()) > room && stream_col_ > 1) {
        LineEnd();
    }
    display_.StreamWrite(text);
    stream_col_ += static_cast<int>(text.size());
}

void Console::BeforeCommand() { display_.HandOver(pos_, colour_); }

// A command may leave the cursor anywhere. On the bottom row the driver's
// next text would land outside the window, so a line end follows at once;
// a column beyond W simply leaves no room on that row.
void Console::AfterCommand() {
    Pos back = display_.TakeBack();
    if (back.row < 1) {
        back.row = 1;
    }
    if (back.col < 1) {
        back.col = 1;
    }
    pos_ = back;
    if (pos_.row >= rows_) {
        if (target_ == Target::Screen) {
            NextRow();
        } else {
            pos_ = Pos{rows_ - 1, 1};
        }
    }
    display_.PlaceCursor(pos_);
}

void Console::Finish() { display_.Finish(pos_); }

}  // namespace tarnweld
