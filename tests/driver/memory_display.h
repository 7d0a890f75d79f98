// An in-memory display for the console model: one byte per cell, with
// the attribute each cell was written or blanked in.
#pragma once

#include <string>
#include <vector>

#include "console.h"

namespace tarnweld::testing {

// Keeps the screen as one flat vector of cells, row after row, so that a test can inspect what was
// drawn. Calls through the Display interface change the cells, the cursor, the stream text or the
// counters, and the test reads these back through At, RowText and the public fields. Rows and
// columns count from 1. Cells and cursor are independent: Put and StreamWrite leave the cursor
// where it is.
struct MemoryCell {
    char ch = ' ';
    Attr attr;
};

class MemoryDisplay : public Display {
public:
    MemoryDisplay(int rows = 25, int cols = 80)
        : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols)) {}

    int Rows() override { return rows_; }
    int Cols() override { return cols_; }
    Pos CursorAtStart() override { return start; }
    std::vector<std::string> Cells(std::string_view text) override {
        std::vector<std::string> cells;
        for (char c : text) {
            cells.emplace_back(1, c);
        }
        return cells;
    }
    void Put(Pos at, const std::vector<std::string>& cells, Attr attr) override {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            At(at.row, at.col + static_cast<int>(i)) = MemoryCell{cells[i][0], attr};
        }
        ++runs;
    }
    void BlankRows(int top, int bottom, Attr attr) override {
        for (int row = top; row <= bottom; ++row) {
            BlankRow(row, attr);
        }
    }
    void ScrollWindow(Attr attr) override {
        // Going from the top down reads each row before it is overwritten. With 25 rows, rows 2 to
        // 24 move up to 1 to 23, row 24 is blanked and row 25 stays as it was.
        for (int row = 1; row < rows_ - 1; ++row) {
            for (int col = 1; col <= cols_; ++col) {
                At(row, col) = At(row + 1, col);
            }
        }
        BlankRow(rows_ - 1, attr);
        ++scrolls;
    }
    void PlaceCursor(Pos at) override { cursor = at; }
    void HandOver(Pos at, Attr) override {
        cursor = at;
        ++handovers;
    }
    Pos TakeBack() override { return after_command; }
    void Finish(Pos at) override {
        cursor = at;
        finished = true;
    }
    void StreamWrite(std::string_view bytes) override { stream += bytes; }

    // With 80 columns, row 2, column 1 is index 80. The range check of vector::at covers the whole
    // screen, not a single row.
    MemoryCell& At(int row, int col) { return cells_.at(static_cast<std::size_t>((row - 1) * cols_ + (col - 1))); }
    std::string RowText(int row) {
        std::string text;
        for (int col = 1; col <= cols_; ++col) {
            text += At(row, col).ch;
        }
        return text;
    }
    // Changes the characters and keeps each cell's attribute.
    void Fill(int row, char ch) {
        for (int col = 1; col <= cols_; ++col) {
            At(row, col).ch = ch;
        }
    }

    Pos start;          // where the cursor stands when the console starts
    Pos after_command;  // where the next command leaves the cursor
    Pos cursor;
    std::string stream;
    int runs = 0;
    int scrolls = 0;
    int handovers = 0;
    bool finished = false;

private:
    void BlankRow(int row, Attr attr) {
        for (int col = 1; col <= cols_; ++col) {
            At(row, col) = MemoryCell{' ', attr};
        }
    }

    int rows_;
    int cols_;
    std::vector<MemoryCell> cells_;
};

}  // namespace tarnweld::testing
