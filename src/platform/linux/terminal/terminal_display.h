// The 80x25 text screen drawn in a Linux terminal with ECMA-48 (xterm)
// sequences: the screen stands in the terminal's top-left corner, cells that
// do not fit are left out, and everything drawn since the last flush goes out
// in one write.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "console/display.h"

namespace linegate::linux_platform {

class TerminalDisplay : public Display {
  public:
    // Finds the terminal's size in rows and columns; false when it cannot be known.
    using SizeQuery = std::function<bool(int& rows, int& columns)>;

    // Draws on `fd` when `active` (an inactive display draws nothing at all). `utf8`:
    // characters go out as UTF-8, otherwise as their ASCII likenesses. `colour`: cells
    // get their colours (colour_sequence), otherwise their other attributes alone
    // (plain_sequence). The size is taken from the terminal on `fd`.
    TerminalDisplay(int fd, bool active, bool utf8, bool colour);
    TerminalDisplay(int fd, bool active, bool utf8, bool colour, SizeQuery size);
    ~TerminalDisplay() override;
    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;

    void put_cell(int row, int column, std::uint8_t code, std::uint8_t attribute) override;
    void scroll_window(std::uint8_t attribute) override;
    void clear(std::uint8_t attribute) override;
    void set_cursor(int row, int column) override;
    void show_cursor(bool visible) override;
    // The screen starts at the terminal's top-left corner, so the console cursor does
    // too. (Asking the terminal would mean reading its answer among typed keys.)
    void cursor_at_start(int& row, int& column) override;
    // Writes what changed since the last flush in one write; when the terminal's size
    // has changed or the terminal has been taken again after a stop or from the
    // background, the terminal is wiped and the whole screen drawn again. While the
    // terminal is given up (job_control.h) nothing is written; in the background, a
    // flush with cells to draw stops the process until it is in the foreground.
    void flush() override;

    // The SGR sequence that gives cells of `attribute` their colours.
    static std::string colour_sequence(std::uint8_t attribute);
    // The SGR sequence for cells of `attribute` without colour: the terminal's own
    // colours, bold for a bright foreground, blinking for the blink bit, and reverse
    // video for black on light grey, as a monochrome screen shows the PC's colours.
    static std::string plain_sequence(std::uint8_t attribute);

  private:
    // A cell's attribute, or one of the two states a cell of the terminal can be in
    // before this display drew it.
    static constexpr std::uint16_t NEVER_DRAWN = 0x100;
    static constexpr std::uint16_t TERMINAL_BLANK = 0x200;
    struct Cell {
        std::uint8_t code = ' ';
        std::uint16_t attribute = NEVER_DRAWN;
        bool operator==(const Cell&) const = default;
    };
    using Grid = std::array<Cell, std::size_t{SCREEN_ROWS} * SCREEN_COLUMNS>;

    static Cell& at(Grid& grid, int row, int column) {
        return grid[static_cast<std::size_t>(row - 1) * SCREEN_COLUMNS +
                    static_cast<std::size_t>(column - 1)];
    }
    void look_at_size();
    void move_to(int row, int column);
    void draw_cell(int row, int column, const Cell& cell);
    void draw_changes();
    // Whether the next flush has cells to draw.
    bool has_changes() const;
    // Default colours and a visible cursor, on every way out and before a stop.
    static void restore_terminal(void* context);
    // After a continue in the foreground: the next flush draws everything again.
    static void note_retaken(void* context);

    int fd_;
    bool active_;
    bool utf8_;
    bool colour_;
    SizeQuery size_;
    Grid model_{};                  // what the screen holds
    Grid shown_{};                  // what the terminal shows
    int rows_ = SCREEN_ROWS;        // rows of the screen that fit in the terminal
    int columns_ = SCREEN_COLUMNS;  // columns of the screen that fit
    int terminal_rows_ = 0;         // the terminal's size at the last look (0: never looked)
    int terminal_columns_ = 0;
    bool wipe_ = false;
    // The terminal's cursor and colours as the output so far left them (0 / -1: unknown).
    int at_row_ = 0;
    int at_column_ = 0;
    int colours_ = -1;
    int want_row_ = 1;
    int want_column_ = 1;
    bool want_visible_ = true;
    bool shown_visible_ = true;
    std::string out_;
    int cleanup_id_ = -1;
    std::atomic<bool> drawn_{false};   // something has been written to the terminal
    std::atomic<bool> redraw_{false};  // taken again: draw the whole screen
    int terminal_user_id_ = -1;
};

}  // namespace linegate::linux_platform
