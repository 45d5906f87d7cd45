// The display under the console: the place where cells of the 80x25 text
// screen become visible. The console's own cell model is the source of truth; a display
// mirrors the changes it is told about.
#pragma once

#include <cstdint>

namespace linegate {

inline constexpr int SCREEN_ROWS = 25;
inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int WINDOW_BOTTOM = 24;  // rows 1..24 form the scrolling text window

class Display {
  public:
    virtual ~Display() = default;
    // Puts one character (code page 437) with its cell attribute at row, column (1-based).
    virtual void put_cell(int row, int column, std::uint8_t code, std::uint8_t attribute) = 0;
    // Moves rows 2..24 up one row and blanks row 24 in `attribute`; row 25 stays.
    virtual void scroll_window(std::uint8_t attribute) = 0;
    // Blanks all 25 rows in `attribute`.
    virtual void clear(std::uint8_t attribute) = 0;
    virtual void set_cursor(int row, int column) = 0;
    virtual void show_cursor(bool visible) = 0;
    // The cursor position found at start (1-based).
    virtual void cursor_at_start(int& row, int& column) = 0;
    // Makes everything told so far visible; called before every wait and at the end.
    virtual void flush() = 0;
};

}  // namespace linegate
