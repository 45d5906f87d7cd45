/*
 * Plays a program's output byte by byte into a grid of cells, so that tests can compare what
 * stands on the screen. Bytes enter through feed, which keeps its parsing state in members and
 * passes complete characters to put, control bytes to control and finished CSI sequences to
 * sequence. These share one cursor, one set of current colours and the pending-wrap flag. Anything
 * unexpected goes through fault, which only records it, so playing carries on and later output is
 * still placed.
 */
#include "support/terminal_screen.h"

#include <algorithm>
#include <utility>

namespace linegate::fakes {

TerminalScreen::TerminalScreen(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {}

// Rows are stored one after another: with 80 columns, row 2, column 3 is index 1 * 80 + 2 = 82.
// Nothing checks the range, so callers must stay within 1 to rows_ and 1 to columns_.
const TerminalScreen::Cell& TerminalScreen::at(int row, int column) const {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
}

TerminalScreen::Cell& TerminalScreen::at(int row, int column) {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
}

void TerminalScreen::fault(std::string what) {
    faults_.push_back(std::move(what));
}

std::string TerminalScreen::text(int row, int column, int length) const {
    std::string out;
    // Stops at the right edge, so the result may hold fewer than `length` characters.
    for (int c = column; c < column + length && c <= columns_; ++c) {
        const char32_t ch = at(row, c).character;
        if (ch < 0x80) {
            out.push_back(static_cast<char>(ch));
        } else if (ch < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
            out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
            out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
        }
    }
    return out;
}

void TerminalScreen::feed(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // This comes before the state switch so that it works in the middle of a sequence or
        // character; what was begun is dropped without a fault.
        if (byte == 0x18 || byte == 0x1A) {  // CAN, SUB: any sequence is abandoned
            state_ = State::text;
            utf8_left_ = 0;
            continue;
        }
        switch (state_) {
            case State::escape:
                if (byte == '[') {
                    state_ = State::control_sequence;
                    parameters_.clear();
                } else {
                    fault("an escape sequence other than CSI: ESC " + std::to_string(byte));
                    state_ = State::text;
                }
                continue;
            case State::control_sequence:
                // A byte from 40h to 7Eh ends the sequence. Everything before it is gathered
                // unparsed in parameters_, which parameter() splits later.
                if (byte >= 0x40 && byte <= 0x7E) {
                    state_ = State::text;
                    sequence(static_cast<char>(byte));
                } else if (byte < 0x20) {
                    fault("control byte " + std::to_string(byte) + " inside a sequence");
                } else {
                    parameters_.push_back(static_cast<char>(byte));
                }
                continue;
            case State::text:
                break;
        }
        if (utf8_left_ > 0 && (byte & 0xC0) == 0x80) {
            utf8_value_ = (utf8_value_ << 6) | (byte & 0x3F);
            if (--utf8_left_ == 0) {
                put(utf8_value_);
            }
            continue;
        }
        // The byte that cut the character short is not lost: it goes on below and is handled as a
        // fresh start.
        if (utf8_left_ > 0) {
            fault("a UTF-8 character cut short");
            utf8_left_ = 0;
        }
        if (byte == 0x1B) {
            state_ = State::escape;
        } else if (byte < 0x20 || byte == 0x7F) {
            control(byte);
        } else if (byte < 0x80) {
            put(byte);
        } else if ((byte & 0xE0) == 0xC0) {
            utf8_value_ = byte & 0x1F;
            utf8_left_ = 1;
        } else if ((byte & 0xF0) == 0xE0) {
            // The lead byte gives the top bits and the number of bytes to come. E2 94 80 starts as
            // 2 with two left, becomes 94h, then 2500h, and only then is put.
            utf8_value_ = byte & 0x0F;
            utf8_left_ = 2;
        } else if ((byte & 0xF8) == 0xF0) {
            utf8_value_ = byte & 0x07;
            utf8_left_ = 3;
        } else {
            fault("byte " + std::to_string(byte) + ", which starts no UTF-8 character");
            put(U'\uFFFD');
        }
    }
}

void TerminalScreen::put(char32_t character) {
    // Filling the last column leaves the cursor there, and only a further character wraps. A row
    // may thus be filled to its edge without a fault. On the bottom row nothing scrolls: the
    // wrapped text starts again at column 1 of the same row.
    if (wrap_pending_) {
        fault("output wrapped at row " + std::to_string(row_));
        wrap_pending_ = false;
        column_ = 1;
        row_ = std::min(row_ + 1, rows_);
    }
    Cell& cell = cells_[static_cast<std::size_t>((row_ - 1) * columns_ + (column_ - 1))];
    cell = Cell{character, foreground_, background_, rendition_};
    if (column_ == columns_) {
        wrap_pending_ = true;
    } else {
        ++column_;
    }
}

void TerminalScreen::control(unsigned char byte) {
    // Every control byte is a fault, yet CR, LF and BS still move the cursor, to keep later text
    // in its place. LF leaves the column alone.
    fault("control byte " + std::to_string(byte) + " at row " + std::to_string(row_));
    wrap_pending_ = false;
    if (byte == '\r') {
        column_ = 1;
    } else if (byte == '\n') {
        row_ = std::min(row_ + 1, rows_);
    } else if (byte == '\b') {
        column_ = std::max(column_ - 1, 1);
    }
}

// Skips `index` semicolons, then reads digits. For "5;10", index 1 starts after the semicolon and
// gives 10; index 2 finds no second semicolon and gives the fallback, as does an empty field.
int TerminalScreen::parameter(std::size_t index, int fallback) const {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = parameters_.find(';', start);
        if (start == std::string::npos) {
            return fallback;
        }
        ++start;
    }
    int value = 0;
    bool any = false;
    for (std::size_t i = start;
         i < parameters_.size() && parameters_[i] >= '0' && parameters_[i] <= '9'; ++i) {
        value = value * 10 + (parameters_[i] - '0');
        any = true;
    }
    return any ? value : fallback;
}

void TerminalScreen::cursor_position() {
    const int row = parameter(0, 1);
    const int column = parameter(1, 1);
    // Accepts either no parameters, which means 1,1, or exactly one semicolon; a lone row number
    // counts as a fault.
    const bool whole =
        parameters_.empty() || std::count(parameters_.begin(), parameters_.end(), ';') == 1;
    if (!whole || row < 1 || row > rows_ || column < 1 || column > columns_) {
        fault("cursor moved off the terminal: " + parameters_);
    }
    // Clamped even after a fault, because put() indexes cells_ from row_ and column_ without a
    // check.
    row_ = std::clamp(row, 1, rows_);
    column_ = std::clamp(column, 1, columns_);
}

void TerminalScreen::select_graphic_rendition() {
    // Holds only the latest sequence, whereas the colours carry over from earlier ones: "0;93;41"
    // and then "1" leaves "1" here with 93 and 41 still set.
    rendition_ = parameters_ == "0" ? "" : parameters_;
    const auto count =
        static_cast<std::size_t>(std::count(parameters_.begin(), parameters_.end(), ';')) + 1;
    // Parameters apply from left to right, so in "0;93;41" the reset comes first and the colours
    // survive it. An empty list counts as one parameter of 0, a reset.
    for (std::size_t i = 0; i < count; ++i) {
        const int p = parameter(i, 0);
        if (p == 0) {
            foreground_ = 39;
            background_ = 49;
        } else if ((p >= 30 && p <= 39) || (p >= 90 && p <= 97)) {
            foreground_ = p;
        } else if ((p >= 40 && p <= 49) || (p >= 100 && p <= 107)) {
            background_ = p;
        }
    }
}

void TerminalScreen::sequence(char final_byte) {
    // Private sequences return before the pending wrap is cleared, so hiding or showing the cursor
    // does not alter where the next character lands.
    if (!parameters_.empty() && parameters_[0] == '?') {
        if (parameters_ == "?25" && (final_byte == 'l' || final_byte == 'h')) {
            cursor_visible_ = final_byte == 'h';
        } else {
            fault("unexpected sequence CSI " + parameters_ + final_byte);
        }
        return;
    }
    wrap_pending_ = false;
    switch (final_byte) {
        case 'H':
        case 'f':
            cursor_position();
            break;
        case 'J':
            if (parameters_ == "2") {
                // Erased cells take the current colours and rendition, so a colour set before the
                // erase fills the screen. The cursor stays where it is.
                std::fill(cells_.begin(), cells_.end(),
                          Cell{U' ', foreground_, background_, rendition_});
                ++erases_;
            } else {
                fault("an erase of part of the screen: CSI " + parameters_ + "J");
            }
            break;
        case 'm':
            select_graphic_rendition();
            break;
        default:
            fault("unexpected sequence CSI " + parameters_ + final_byte);
            break;
    }
}

}  // namespace linegate::fakes
