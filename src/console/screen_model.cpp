/*
 * Blanks or scrolls the cell array in memory; scrolling leaves any rows below WINDOW_BOTTOM alone.
 */
#include "console/screen_model.h"

namespace linegate {

void ScreenModel::clear(std::uint8_t attribute) {
    for (Cell& cell : cells_) {
        cell = Cell{' ', attribute};
    }
}

void ScreenModel::scroll_window(std::uint8_t attribute) {
    // Top row first, so each row is copied up before it is overwritten.
    for (int row = 1; row < WINDOW_BOTTOM; ++row) {
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            put(row, column, at(row + 1, column));
        }
    }
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
        put(WINDOW_BOTTOM, column, Cell{' ', attribute});
    }
}

}  // namespace linegate
