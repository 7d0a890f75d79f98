// What the driver has drawn on the display, cell by cell, so that it can be
// drawn again when the screen was lost (after a stop and `fg`, the shell
// has written over it).
#pragma once

#include <string>
#include <vector>

#include "console.h"

namespace tarnweld {

class DrawnScreen {
public:
    DrawnScreen(int rows, int cols);

    // The same changes as the display's; cells beyond the screen, or beyond
    // what is kept of a huge one, are dropped.
    void Put(Pos at, const std::vector<std::string>& cells, Attr attr);
    void Blank(int top, int bottom, Attr attr);
    void ScrollUp(int bottom, Attr attr);  // rows 1..bottom

    // Bytes that draw every row again, each cell in its colours; a cell
    // never drawn shows blank.
    std::string Redraw() const;

private:
    struct Cell {
        std::string glyph = " ";
        Attr attr;
    };
    std::size_t Index(int row, int col) const {
        return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(col - 1);
    }
    Cell& At(int row, int col) { return cells_[Index(row, col)]; }
    const Cell& At(int row, int col) const { return cells_[Index(row, col)]; }

    int rows_;
    int cols_;
    std::vector<Cell> cells_;
};

}  // namespace tarnweld
