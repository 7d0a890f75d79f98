// The screen model on an in-memory display.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "memory_display.h"

namespace tarnweld {
namespace {

using testing::MemoryDisplay;

// A memory display on which 'W' stands for a wide character: it takes its
// cell and an empty one behind it, shown here as '_'.
class WideDisplay : public MemoryDisplay {
public:
    // Gives one entry per column, so the size of the result is the width of the text: "aW" gives
    // three cells.
    std::vector<std::string> Cells(std::string_view text) override {
        std::vector<std::string> cells;
        for (char c : text) {
            cells.emplace_back(1, c);
            if (c == 'W') cells.emplace_back();
        }
        return cells;
    }
    void Put(Pos at, const std::vector<std::string>& cells, Attr attr) override {
        std::vector<std::string> shown;
        // Replacing the empty cell keeps one visible character per column, so RowText can show
        // where the second half of a wide character went.
        for (const std::string& cell : cells) shown.push_back(cell.empty() ? "_" : cell);
        MemoryDisplay::Put(at, shown, attr);
    }
};

// Thrown by the failure handler to leave the refused call, carrying its number to FailureOf.
struct Stopped {
    int number;
};

class ConsoleTest : public ::testing::Test {
protected:
    Console MakeConsole(Target target = Target::Screen) {
        // The handler throws instead of returning, so nothing after the failure inside the Console
        // call is carried out.
        return Console(screen, target, [](int number, Place) { throw Stopped{number}; });
    }
    // Returns 0 when the call came back normally, which the tests read as accepted.
    int FailureOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const Stopped& stop) {
            return stop.number;
        }
        return 0;
    }

    // The consoles write here and the tests look here for the result: cells, cursor, stream text
    // and counters.
    MemoryDisplay screen;
};

// Where a text lands under the fit rule and the wrap step.
struct FitCase {
    const char* name;
    int start_col;  // print column before the PrintLine
    int length;     // of the printed text
    int first_row;  // row of its first character (starting on row 5)
    int first_col;
    int last_row;  // row of its last character
    int last_col;
    int row_after;  // print row after the line end
};

class FitRuleTest : public ConsoleTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitRuleTest, TextLandsWhereTheRoomAllows) {
    const FitCase& c = GetParam();
    Console con = MakeConsole();
    con.ClearScreen();
    con.SetCursor(5, 1);
    // Blanks bring the print column to start_col; for column 1 the text is empty and nothing
    // moves.
    con.PrintText(std::string(static_cast<std::size_t>(c.start_col - 1), ' '));
    std::string text(static_cast<std::size_t>(c.length), 'x');
    // Marking both ends lets the test find where the text starts and stops; the length must be at
    // least 1.
    text.back() = 'L';
    text.front() = 'F';
    con.PrintLine(text);

    EXPECT_EQ(screen.At(c.first_row, c.first_col).ch, 'F');
    EXPECT_EQ(screen.At(c.last_row, c.last_col).ch, 'L');
    EXPECT_EQ(con.Position().row, c.row_after);
    EXPECT_EQ(con.Position().col, 1);
    // A text that was moved down must leave nothing but the leading blanks behind.
    if (c.first_row > 5) {
        EXPECT_EQ(screen.RowText(5).find_first_not_of(' '), std::string::npos) << "nothing left on row 5";
    }
}

// A text stays on its row if it fits, otherwise it starts the next one: from column 21, 60
// characters end at column 80, while 61 would need column 81 and go to row 6. At column 1 a new
// row would gain nothing, so 85 characters start there and wrap, 80 and 5. From column 10 they
// move to row 6 first, end at row 7, column 5, and leave the print row at 8.
INSTANTIATE_TEST_SUITE_P(Console, FitRuleTest,
                         ::testing::Values(FitCase{"Sixty_one_behind_twenty_blanks", 21, 61, 6, 1, 6, 61, 7},
                                           FitCase{"Sixty_behind_twenty_blanks", 21, 60, 5, 21, 5, 80, 6},
                                           FitCase{"Eighty_five_at_column_1", 1, 85, 5, 1, 6, 5, 7},
                                           FitCase{"Eighty_five_at_column_10", 10, 85, 6, 1, 7, 5, 8},
                                           FitCase{"Full_row_leaves_no_empty_row", 1, 80, 5, 1, 5, 80, 6}),
                         [](const ::testing::TestParamInfo<FitCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST_F(ConsoleTest, LineAfterAFullRowStartsOnTheVeryNextRow) {
    Console con = MakeConsole();
    con.ClearScreen();
    // The 80th character fills the row without moving down yet, so the line end goes from row 1 to
    // row 2, not to row 3.
    con.PrintLine(std::string(80, 'a'));
    con.PrintLine("b");
    EXPECT_EQ(screen.At(2, 1).ch, 'b');
    EXPECT_EQ(con.Position().row, 3);
}

TEST_F(ConsoleTest, EmptyPrintLineOnlyMovesDown) {
    Console con = MakeConsole();
    con.ClearScreen();
    con.SetCursor(5, 1);
    int runs = screen.runs;
    con.PrintLine("");
    // The run count shows that nothing was written, not even an empty text.
    EXPECT_EQ(screen.runs, runs);
    EXPECT_EQ(con.Position().row, 6);
    EXPECT_EQ(con.Position().col, 1);
}

TEST_F(ConsoleTest, LineEndOnWindowBottomScrollsOnlyTheWindow) {
    // Row 25 lies outside the scrolling window of rows 1 to 24; the marks show whether a scroll
    // touched it.
    screen.Fill(25, '#');
    Console con = MakeConsole();
    con.ClearScreen();
    con.PrintLine("top");
    con.SetCursor(24, 1);
    // The colour is set before the line end because the row scrolled in takes the background
    // current at that moment.
    con.SetColour(7, 4);
    con.PrintText("last");
    con.LineEnd();

    EXPECT_EQ(screen.RowText(23).substr(0, 4), "last");
    EXPECT_EQ(screen.RowText(1).substr(0, 3), "   ") << "row 1 scrolled away";
    EXPECT_EQ(screen.RowText(24), std::string(80, ' '));
    EXPECT_EQ(screen.At(24, 1).attr.bg, 4) << "new row in the current background";
    EXPECT_EQ(screen.RowText(25), std::string(80, '#'));
    EXPECT_EQ(con.Position().row, 24);
}

TEST_F(ConsoleTest, LineEndOnBottomRowScrollsWindowAndStaysOnItsLastRow) {
    screen.Fill(25, '#');
    Console con = MakeConsole();
    con.ClearScreen();
    con.SetCursor(24, 1);
    con.PrintText("24");
    // SetCursor may enter row 25 although it is outside the window; the line end there scrolls
    // rows 1 to 24 and puts the print position back on row 24.
    con.SetCursor(25, 1);
    con.LineEnd();
    EXPECT_EQ(screen.RowText(23).substr(0, 2), "24");
    EXPECT_EQ(screen.RowText(25), std::string(80, '#'));
    EXPECT_EQ(con.Position().row, 24);
}

TEST_F(ConsoleTest, ClearScreenBlanksTheWindowInTheCurrentColourAndKeepsRow25) {
    for (int row = 1; row <= 25; ++row) {
        screen.Fill(row, '#');
    }
    Console con = MakeConsole();
    con.SetCursor(10, 10);
    con.SetColour(7, 1);
    con.ClearScreen();
    for (int row = 1; row <= 24; ++row) {
        EXPECT_EQ(screen.RowText(row), std::string(80, ' ')) << row;
    }
    // RowText shows characters alone, so the colour of the blanks needs a look at a cell.
    EXPECT_EQ(screen.At(12, 40).attr.bg, 1);
    EXPECT_EQ(screen.RowText(25), std::string(80, '#'));
    EXPECT_EQ(con.Position().row, 1);
    EXPECT_EQ(con.Position().col, 1);
}

TEST_F(ConsoleTest, ColourNumbersMapOntoTheAttribute) {
    Console con = MakeConsole();
    con.ClearScreen();
    // Foreground 29 is 16 + 13: colour 13 with blinking. Background 15 is 8 + 7, and 7 is what
    // remains.
    con.SetColour(29, 15);
    con.PrintText("a");
    Attr attr = screen.At(1, 1).attr;
    EXPECT_EQ(attr.fg, 13);
    EXPECT_TRUE(attr.blink);
    EXPECT_EQ(attr.bg, 7);
}

TEST_F(ConsoleTest, OutOfRangeValuesStopWithFailure5) {
    Console con = MakeConsole();
    // The first three calls sit on the upper limits, row 25, column 80 and colours 31 and 15; the
    // rest go one step past a limit.
    EXPECT_EQ(FailureOf([&] { con.SetCursor(25, 1); }), 0);
    EXPECT_EQ(FailureOf([&] { con.SetCursor(1, 80); }), 0);
    EXPECT_EQ(FailureOf([&] { con.SetColour(31, 15); }), 0);
    EXPECT_EQ(FailureOf([&] { con.SetCursor(26, 1); }), 5);
    EXPECT_EQ(FailureOf([&] { con.SetCursor(1, 81); }), 5);
    EXPECT_EQ(FailureOf([&] { con.SetCursor(0, 1); }), 5);
    EXPECT_EQ(FailureOf([&] { con.SetCursor(1, 0); }), 5);
    EXPECT_EQ(FailureOf([&] { con.SetColour(32, 0); }), 5);
    EXPECT_EQ(FailureOf([&] { con.SetColour(-1, 0); }), 5);
    EXPECT_EQ(FailureOf([&] { con.SetColour(7, 16); }), 5);
}

// A display smaller than 25 x 80 clips the positions made for that screen
// to its last row and column; only what lies beyond 25 x 80 is refused.
TEST_F(ConsoleTest, SmallDisplayClipsPositionsAndNeverStops) {
    struct Spot {
        int row, col, failure, clipped_row, clipped_col;
    };
    // Row and column are clipped separately: 3, 41 keeps its row and gets column 40. Row 0 is
    // refused, not raised to 1. The clipped values of refused places are not looked at.
    const Spot places[] = {
        {20, 1, 0, 15, 1}, {25, 80, 0, 15, 40}, {3, 41, 0, 3, 40}, {26, 1, 5, 0, 0}, {1, 81, 5, 0, 0}, {0, 1, 5, 0, 0},
    };
    for (const Spot& p : places) {
        MemoryDisplay small(15, 40);
        Console con(small, Target::Screen, [](int number, Place) { throw Stopped{number}; });
        SCOPED_TRACE(std::to_string(p.row) + "," + std::to_string(p.col));
        EXPECT_EQ(FailureOf([&] { con.SetCursor(p.row, p.col); }), p.failure);
        if (p.failure == 0) {
            EXPECT_EQ(con.Position().row, p.clipped_row);
            EXPECT_EQ(con.Position().col, p.clipped_col);
        }
    }
}

// A display as large as the text needs: every position in it is valid.
TEST_F(ConsoleTest, LargerDisplayTakesItsOwnRows) {
    MemoryDisplay large(50, 132);
    Console con(large, Target::Screen, [](int number, Place) { throw Stopped{number}; });
    EXPECT_EQ(FailureOf([&] { con.SetCursor(40, 100); }), 0);
    EXPECT_EQ(con.Position().row, 40);
    // The limit follows the larger display: row 40 and column 100 pass, and row 51 is one too many
    // for 50 rows.
    EXPECT_EQ(FailureOf([&] { con.SetCursor(51, 1); }), 5);
}

// A wide character takes two cells and never straddles two rows: when only
// the last column is left, that column stays blank and the character
// starts the next row.
TEST_F(ConsoleTest, WideCharacterMovesWholeToTheNextRow) {
    WideDisplay wide;
    Console con(wide, Target::Screen, [](int number, Place) { throw Stopped{number}; });
    con.ClearScreen();
    con.SetCursor(5, 1);
    // 79 letters leave column 80 free, one cell short of what W needs.
    con.PrintText(std::string(79, 'a'));
    con.PrintText("W");
    EXPECT_EQ(wide.RowText(5), std::string(79, 'a') + " ");
    EXPECT_EQ(wide.RowText(6).substr(0, 2), "W_");
    EXPECT_EQ(con.Position().row, 6);
    // The two cells of W fill columns 1 and 2, so printing goes on at 3.
    EXPECT_EQ(con.Position().col, 3);
    // The fit rule counts both columns: 78 columns and a wide character
    // fill the row exactly.
    con.SetCursor(8, 1);
    con.PrintText(std::string(78, 'b') + "W");
    EXPECT_EQ(wide.RowText(8), std::string(78, 'b') + "W_");
    // Column 81 means that the row is full and the move to the next one is still to come.
    EXPECT_EQ(con.Position().col, 81);
}

// A failing call reports its caller's place, named under the source tree.
TEST_F(ConsoleTest, FailureTakesTheCallersPlace) {
    Place place;
    // This handler notes the place and returns instead of throwing, so the call itself comes back
    // too.
    Console con(screen, Target::Screen, [&place](int, Place at) { place = at; });
    con.SetCursor(0, 1);
    // The SetCursor call must stay directly above this statement, since __LINE__ - 1 stands for
    // its position; anything put between them breaks the test.
    Place expected = Place::Of("tests/driver/console_test.cpp", __LINE__ - 1);
    EXPECT_EQ(place.segment, expected.segment);
    EXPECT_EQ(place.offset, expected.offset);
}

TEST_F(ConsoleTest, StartsBelowTheBottomRowNever) {
    // The start position must be set before the Console is made, which takes it over when it is
    // built.
    screen.start = Pos{25, 7};
    Console con = MakeConsole();
    EXPECT_EQ(con.Position().row, 24);
}

TEST_F(ConsoleTest, ReadBackOnBottomRowContinuesOnWindowsLastRow) {
    screen.Fill(25, '#');
    Console con = MakeConsole();
    con.ClearScreen();
    con.SetCursor(24, 1);
    con.PrintText("before");
    // This is the cursor position that the display reports once the command is done, so it has to
    // be set before AfterCommand.
    screen.after_command = Pos{25, 30};
    con.BeforeCommand();
    con.AfterCommand();
    EXPECT_EQ(screen.handovers, 1);
    EXPECT_EQ(con.Position().row, 24);
    EXPECT_EQ(con.Position().col, 1);
    // Coming back on row 25 acts like a line end there: the window scrolls once and "before" moves
    // from row 24 to 23.
    EXPECT_EQ(screen.RowText(23).substr(0, 6), "before");
    EXPECT_EQ(screen.RowText(25), std::string(80, '#'));
}

TEST_F(ConsoleTest, ReadBackColumnBeyondTheRowLeavesNoRoom) {
    Console con = MakeConsole();
    con.ClearScreen();
    // Column 82 is past the row's end, so even one character has no room: x goes to row 14 and its
    // line end leads to 15.
    screen.after_command = Pos{13, 82};
    con.BeforeCommand();
    con.AfterCommand();
    con.PrintLine("x");
    EXPECT_EQ(screen.At(14, 1).ch, 'x');
    EXPECT_EQ(con.Position().row, 15);
}

TEST_F(ConsoleTest, ReadBackColumnLeavesRoomOnlyForWhatFits) {
    Console con = MakeConsole();
    con.ClearScreen();
    screen.after_command = Pos{13, 49};
    con.BeforeCommand();
    con.AfterCommand();
    // From column 49, 32 characters end exactly at column 80 and stay on row 13; the 33 below
    // would need column 81 and start on row 16 instead.
    con.PrintLine(std::string(32, 'a'));
    screen.after_command = Pos{15, 49};
    con.BeforeCommand();
    con.AfterCommand();
    con.PrintLine(std::string(33, 'b'));
    EXPECT_EQ(screen.At(13, 49).ch, 'a');
    EXPECT_EQ(screen.At(16, 1).ch, 'b');
}

// Behind the last column there is no room, but an empty text needs none:
// an empty PrintLine there is one line end, on the screen and in a stream.
TEST_F(ConsoleTest, EmptyLineBeyondTheLastColumnIsOneLineEnd) {
    Console con = MakeConsole();
    con.ClearScreen();
    screen.after_command = Pos{13, 90};
    con.BeforeCommand();
    con.AfterCommand();
    con.PrintLine("");
    // Row 14, not 15: the empty text is not moved to a new row before its line end.
    EXPECT_EQ(con.Position().row, 14);
    EXPECT_EQ(con.Position().col, 1);

    Console stream = MakeConsole(Target::StandardOutput);
    // The stream's own column is now past 80, the counterpart of column 90 above.
    stream.PrintText(std::string(85, 'b'));
    stream.PrintLine("");
    stream.PrintLine("c");
    EXPECT_EQ(screen.stream, std::string(85, 'b') + "\r\n" + "c\r\n");
}

TEST_F(ConsoleTest, StreamTargetGetsTextsWithCrLfAndTheFitRuleOnItsOwnColumn) {
    Console con = MakeConsole(Target::StandardOutput);
    con.ClearScreen();
    con.SetColour(12, 0);
    con.SetCursor(10, 1);
    con.PrintText(std::string(20, ' '));
    // 20 blanks and 61 letters make 81 columns, so a line end goes out before the letters. The 85
    // letters that follow start at column 1 and are written unbroken, since a stream gets no wrap
    // at 80.
    con.PrintLine(std::string(61, 'a'));
    con.PrintLine(std::string(85, 'b'));
    con.PrintLine("");
    con.PrintText(std::string(20, ' '));
    // 20 and 60 fill the row exactly, so no line end comes between them.
    con.PrintText(std::string(60, 'c'));

    std::string expected = std::string(20, ' ') + "\r\n" + std::string(61, 'a') + "\r\n" + std::string(85, 'b') +
                           "\r\n" + "\r\n" + std::string(20, ' ') + std::string(60, 'c');
    // Clearing, colour and cursor calls add nothing to the stream; it holds the texts and their
    // line ends.
    EXPECT_EQ(screen.stream, expected);
    EXPECT_EQ(screen.runs, 0) << "no text on the display itself";
    EXPECT_EQ(screen.cursor.row, 10) << "SetCursor still places the display's cursor";
}

}  // namespace
}  // namespace tarnweld
