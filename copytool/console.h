// Console, keyboard and timer services of the copy tool.
//
// Texts go to standard output; the cursor is placed on the display (the
// controlling terminal) directly, so the two part when output is redirected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tesslan {

// Takes the display once at start; without a terminal the cursor services
// do nothing.
void OpenConsole();

void PrintText(std::string_view text);
// True when standard output shows on the display rather than going to a
// file or pipe.
bool OutputIsDisplay();
void PrintLine(std::string_view text);
// Writes redirected text gathered so far; a wait for a key and the end do
// it too.
void FlushOutput();
// The same once a good stretch has gathered: the lines of many small
// files go out in few writes.
void FlushOutputSoon();
// PrintText of text, `times` times over. Redirected, the copies are
// written a bounded stretch at a time, so the frames of a long run of
// blocks need no buffer as large as they are.
void PrintRepeated(std::string_view text, std::uint64_t times);

// The display cursor's row, counted from 1.
int CursorRow();
// Places the cursor; a column beyond the last continues on the rows below.
void SetCursor(int row, int col);
// Scrolls the display up until `cells` cells from (row, col) on, a column
// beyond the last running on into the rows below, lie on it; gives the row
// they count from then. Output that is not the display scrolls nothing.
int MakeRoom(int row, int col, int cells);
// Writes text at (row, col) as SetCursor and PrintText would, each row's
// part placed by itself on the display.
void PrintAt(int row, int col, std::string_view text);
// Makes the cursor visible.
void SetCursorShape();

// One key without waiting: "" when none, one byte, or NUL and a code.
std::string ReadKey();
// False once no key can ever come: standard input is the null device or
// has ended (a run from cron or a script).
bool KeysCanCome();
// Waits until a key may have come, a fraction of a second at most and no
// longer than most_ms.
void WaitForKeyBriefly(int most_ms = 200);

// Timer ticks since midnight, about 18.2 a second.
std::int32_t ClockTicks();
// Ticks on a clock that never goes back, for measuring waits.
std::int64_t ElapsedClock();
// Nanoseconds of a clock that never goes back, for pacing the copy.
std::int64_t ElapsedNanoseconds();

[[noreturn]] void EndProgram();

}  // namespace tesslan
