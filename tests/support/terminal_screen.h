// What a terminal of a given size shows after the program's output: a small
// reader of the sequences the program writes (cursor moves, colours, erase,
// UTF-8 text) that plays them as a terminal with autowrap does. It also notes
// whatever would disturb the user's terminal or betray a fault in the output:
// a wrap at the right edge, a control byte, an escape or sequence the
// program has no reason to send, a cursor position off the terminal, bytes
// that are no UTF-8. The unit tests of the terminal display require that
// there is no such note; the benchmark watches it for the moment a screen is
// complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linegate::fakes {

class TerminalScreen {
  public:
    struct Cell {
        char32_t character = U' ';
        int foreground = 39;  // SGR colour numbers; 39 and 49 are the terminal's own
        int background = 49;
        // The parameters of the SGR sequence last in effect when the cell was
        // drawn, as sent ("0;93;41"); empty for none or a bare reset ("0").
        std::string rendition;
    };

    TerminalScreen(int rows, int columns);

    // Takes the next bytes of output; sequences may be split across calls.
    void feed(std::string_view bytes);

    const Cell& at(int row, int column) const;  // 1-based
    Cell& at(int row, int column);
    // The characters of `row` from `column` on, `length` of them, as UTF-8.
    std::string text(int row, int column, int length) const;
    bool cursor_visible() const { return cursor_visible_; }
    int row() const { return row_; }
    int column() const { return column_; }
    // How many times the whole screen was erased (ED 2).
    int erases() const { return erases_; }
    // True while a sequence or a UTF-8 character has begun and not ended.
    bool partial() const { return state_ != State::text || utf8_left_ > 0; }
    // What would disturb the terminal, one line each, in order.
    const std::vector<std::string>& faults() const { return faults_; }

  private:
    void put(char32_t character);
    void control(unsigned char byte);
    void sequence(char final_byte);
    void cursor_position();
    void select_graphic_rendition();
    int parameter(std::size_t index, int fallback) const;
    void fault(std::string what);

    int rows_;
    int columns_;
    std::vector<Cell> cells_;
    int row_ = 1;
    int column_ = 1;
    bool wrap_pending_ = false;
    int foreground_ = 39;
    int background_ = 49;
    std::string rendition_;
    bool cursor_visible_ = true;
    int erases_ = 0;
    std::vector<std::string> faults_;

    enum class State { text, escape, control_sequence } state_ = State::text;
    std::string parameters_;
    char32_t utf8_value_ = 0;
    int utf8_left_ = 0;
};

}  // namespace linegate::fakes
