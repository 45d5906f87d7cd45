// The 80x25 cell model of the text screen: character and attribute of every
// cell. It is the source of truth that displays mirror.
#pragma once

#include <array>
#include <cstdint>

#include "console/display.h"

namespace linegate {

struct Cell {
    std::uint8_t code = ' ';
    std::uint8_t attribute = 0x07;
    friend bool operator==(const Cell&, const Cell&) = default;
};

class ScreenModel {
  public:
    const Cell& at(int row, int column) const { return cells_[index(row, column)]; }
    void put(int row, int column, Cell cell) { cells_[index(row, column)] = cell; }
    void clear(std::uint8_t attribute);
    void scroll_window(std::uint8_t attribute);

  private:
    static constexpr int index(int row, int column) {
        return (row - 1) * SCREEN_COLUMNS + (column - 1);
    }
    std::array<Cell, std::size_t{SCREEN_ROWS} * SCREEN_COLUMNS> cells_{};
};

}  // namespace linegate
