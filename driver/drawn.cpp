// The copy of what the driver drew.
#include "drawn.h"

#include <algorithm>

#include "host/term.h"

namespace tarnweld {

// A terminal may claim any size (stty rows 50000 cols 50000); the driver
// draws on its first rows only, and a copy of all of it would not fit in
// memory. Cells beyond these are not kept, and not drawn again.
constexpr int kMaxKeptRows = 256;
constexpr int kMaxKeptCols = 512;

DrawnScreen::DrawnScreen(int rows, int cols)
    : rows_(std::clamp(rows, 1, kMaxKeptRows)),
      cols_(std::clamp(cols, 1, kMaxKeptCols)),
      cells_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_)) {}

void DrawnScreen::Put(Pos at, const std::vector<std::string>& cells, Attr attr) {
    if (at.row < 1 || at.row > rows_) return;
    int col = at.col;
    for (const std::string& glyph : cells) {
        // The column advances past dropped cells too, so the rest keep their places: three cells
        // from column 79 of 80 store two.
        if (col >= 1 && col <= cols_) At(at.row, col) = Cell{glyph, attr};
        ++col;
    }
}

void DrawnScreen::Blank(int top, int bottom, Attr attr) {
    for (int row = std::max(top, 1); row <= std::min(bottom, rows_); ++row) {
        for (int col = 1; col <= cols_; ++col) At(row, col) = Cell{" ", attr};
    }
}

void DrawnScreen::ScrollUp(int bottom, Attr attr) {
    bottom = std::min(bottom, rows_);
    // Going downwards, each row is copied up before it is overwritten. With bottom 24, row 23
    // takes row 24, which is then blanked.
    for (int row = 1; row < bottom; ++row) {
        for (int col = 1; col <= cols_; ++col) At(row, col) = At(row + 1, col);
    }
    Blank(bottom, bottom, attr);
}

// Every row is placed explicitly and no row ends in a line feed, so
// nothing scrolls whatever the scroll region.
std::string DrawnScreen::Redraw() const {
    std::string bytes;
    for (int row = 1; row <= rows_; ++row) {
        bytes += "\x1b[" + std::to_string(row) + ";1H";
        const Attr* current = nullptr;
        for (int col = 1; col <= cols_; ++col) {
            const Cell& cell = At(row, col);
            // Colours are sent only when they change from the previous cell, and afresh at each
            // row's start, where current is null.
            if (current == nullptr || current->fg != cell.attr.fg || current->blink != cell.attr.blink ||
                current->bg != cell.attr.bg) {
                bytes += host::term::ColourSgr(cell.attr.fg, cell.attr.blink, cell.attr.bg);
                current = &cell.attr;
            }
            bytes += cell.glyph;
        }
    }
    return bytes;
}

}  // namespace tarnweld
