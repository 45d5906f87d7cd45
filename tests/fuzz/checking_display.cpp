/*
 * Checks every position against the screen's bounds before handing the call to the fake display,
 * and records last-row writes and cursor moves.
 */
#include "checking_display.h"

#include "console/display.h"
#include "fuzz_check.h"

namespace linegate::fuzz {

namespace {
// Positions count from 1, so row 0 and column 81 are both outside.
bool on_screen(int row, int column) {
    return row >= 1 && row <= SCREEN_ROWS && column >= 1 && column <= SCREEN_COLUMNS;
}
}  // namespace

void CheckingDisplay::put_cell(int row, int column, std::uint8_t code, std::uint8_t attribute) {
    FUZZ_CHECK(on_screen(row, column));
    if (row == SCREEN_ROWS) {
        ++last_row_puts;
    }
    FakeDisplay::put_cell(row, column, code, attribute);
}

void CheckingDisplay::set_cursor(int row, int column) {
    FUZZ_CHECK(on_screen(row, column));
    cursor_moved = true;
    FakeDisplay::set_cursor(row, column);
}

}  // namespace linegate::fuzz
