// What a terminal of a given size shows after the program's output: a small
// reader of the sequences the program writes (cursor moves, colours, erase,
// UTF-8 text), so that the benchmark can tell the moment a screen is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linegate::bench {

class TerminalScreen {
  public:
    struct Cell {
        char32_t character = U' ';
        int foreground = 39;  // SGR colour numbers; 39 and 49 are the terminal's own
        int background = 49;
    };

    TerminalScreen(int rows, int columns);

    // Takes the next bytes of output; sequences may be split across calls.
    void feed(std::string_view bytes);

    const Cell& at(int row, int column) const;  // 1-based
    // The characters of `row` from `column` on, `length` of them, as UTF-8.
    std::string text(int row, int column, int length) const;
    bool cursor_visible() const { return cursor_visible_; }

  private:
    void put(char32_t character);
    void control(unsigned char byte);
    void sequence(char final_byte);
    void select_graphic_rendition();
    int parameter(std::size_t index, int fallback) const;

    int rows_;
    int columns_;
    std::vector<Cell> cells_;
    int row_ = 1;
    int column_ = 1;
    bool wrap_pending_ = false;
    int foreground_ = 39;
    int background_ = 49;
    bool cursor_visible_ = true;

    enum class State { text, escape, control_sequence } state_ = State::text;
    std::string parameters_;
    char32_t utf8_value_ = 0;
    int utf8_left_ = 0;
};

}  // namespace linegate::bench
