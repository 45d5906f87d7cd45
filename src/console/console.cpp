#include "console/console.h"

#include <array>
#include <string_view>

#include "console/fatal_error.h"

namespace linegate {
namespace {

// Every character code once, so that char_text can give a one-character text
// without storage of its own.
constexpr std::array<char, 256> make_all_codes() {
    std::array<char, 256> codes{};
    for (int i = 0; i < 256; ++i) {
        codes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    }
    return codes;
}
constexpr std::array<char, 256> ALL_CODES = make_all_codes();

constexpr std::uint8_t CARRIAGE_RETURN = 13;
constexpr std::uint8_t LINE_FEED = 10;

}  // namespace

void Console::start_console() {
    state_ = ConsoleState{};
    state_.output_redirected = host_.output_redirected();
    state_.input_redirected = host_.input_redirected();
    host_.take_console();
    int row = 1;
    int column = 1;
    display_.cursor_at_start(row, column);
    // Row and column are corrected separately: a reported row 30, column 12 becomes row 1, column
    // 12.
    if (row < 1 || row > SCREEN_ROWS) {
        row = 1;
    }
    if (column < 1 || column > SCREEN_COLUMNS) {
        column = 1;
    }
    state_.cursor_row = static_cast<std::uint8_t>(row);
    state_.cursor_column = static_cast<std::uint8_t>(column);
    state_.foreground = 7;
    state_.background = 0;
    state_.attribute = cell_attribute(7, 0);
}

void Console::hide_cursor_once() {
    if (!state_.cursor_hidden) {
        state_.cursor_hidden = true;
        display_.show_cursor(false);
    }
}

// Ends the program through the fatal error report, so the range checks need no return after it.
// The report writes with direct_output, which makes no range checks of its own and so cannot lead
// back here.
void Console::illegal_function_call() {
    report_fatal_error(*this, FatalError::illegal_function_call);
}

void Console::clear_screen() {
    hide_cursor_once();
    screen_.clear(state_.attribute);
    display_.clear(state_.attribute);
    state_.cursor_row = 1;
    state_.cursor_column = 1;
    display_.set_cursor(1, 1);
}

void Console::locate(int row, int column) {
    if (row < 1 || row > SCREEN_ROWS || column < 1 || column > SCREEN_COLUMNS) {
        illegal_function_call();
    }
    hide_cursor_once();
    state_.cursor_row = static_cast<std::uint8_t>(row);
    state_.cursor_column = static_cast<std::uint8_t>(column);
    display_.set_cursor(row, column);
}

void Console::set_colour(int foreground, int background) {
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
        illegal_function_call();
    }
    hide_cursor_once();
    state_.foreground = static_cast<std::uint8_t>(foreground);
    state_.background = static_cast<std::uint8_t>(background);
    // set_colour(14, 4) gives 4 * 16 + 14 = 78 (4Eh). Cells already written keep their attribute;
    // rows blanked by a later scroll take the new one.
    state_.attribute = cell_attribute(state_.foreground, state_.background);
}

void Console::scroll() {
    screen_.scroll_window(state_.attribute);
    display_.scroll_window(state_.attribute);
}

void Console::line_end() {
    if (state_.output_redirected) {
        const std::uint8_t crlf[2] = {CARRIAGE_RETURN, LINE_FEED};
        host_.write_output(crlf, 2);
        state_.output_column = 0;
        return;
    }
    state_.cursor_column = 1;
    if (state_.cursor_row == SCREEN_ROWS) {
        // Row 25 lies outside the scrolling window, so the cursor steps back to row 24, which the
        // scroll then blanks for the new line.
        state_.cursor_row = WINDOW_BOTTOM;
        scroll();
    } else if (state_.cursor_row == WINDOW_BOTTOM) {
        scroll();
    } else {
        ++state_.cursor_row;
    }
    display_.set_cursor(state_.cursor_row, state_.cursor_column);
}

// The cursor must be in columns 1 to 80 on entry, so callers carry out a due line end first. After
// column 80 the state moves on to 81, but the display is not told, as the screen has no such
// column.
void Console::put_character(std::uint8_t code) {
    const Cell cell{code, state_.attribute};
    screen_.put(state_.cursor_row, state_.cursor_column, cell);
    display_.put_cell(state_.cursor_row, state_.cursor_column, code, state_.attribute);
    ++state_.cursor_column;
    if (state_.cursor_column <= SCREEN_COLUMNS) {
        display_.set_cursor(state_.cursor_row, state_.cursor_column);
    }
}

void Console::output_byte(std::uint8_t code) {
    host_.write_output(&code, 1);
    // The count stops at 65535; wrapping to 0 would make the fit rule take a very long line for an
    // empty one.
    if (state_.output_column < 0xFFFF) {
        ++state_.output_column;
    }
}

void Console::print_text(Text text) {
    hide_cursor_once();
    const std::uint16_t length = text.length();
    if (length == 0) {
        return;
    }
    // Fit rule: a text that does not fit on what is left of the line starts on the next
    // one. Redirected output counts the characters written since the last line end.
    const int column = state_.output_redirected ? state_.output_column + 1 : state_.cursor_column;
    // With the cursor in column 79 two columns are left, so a text of three characters moves to
    // the next line. Redirected output can pass column 80, which makes this zero or negative; the
    // comparison is done in int, so that still counts as not fitting.
    const int columns_left = SCREEN_COLUMNS - column + 1;
    if (column != 1 && (length >= 256 || length > columns_left)) {
        line_end();
    }
    for (std::uint16_t i = 0; i < length; ++i) {
        const std::uint8_t code = text.at(i);
        // Redirected output has no line-full state, so a long text is not broken at column 80
        // there.
        const bool full = !state_.output_redirected && state_.cursor_column == LINE_FULL_COLUMN;
        if (code == CARRIAGE_RETURN || code == LINE_FEED) {
            // From the line-full state the line end is already due; one is enough.
            line_end();
            continue;
        }
        if (full) {
            line_end();
        }
        if (state_.output_redirected) {
            output_byte(code);
        } else {
            put_character(code);
        }
    }
}

void Console::print_line(Text text) {
    print_text(text);
    // After a text that ends in column 80 this is the line end already due, so no empty row
    // follows.
    line_end();
}

Text Console::char_text(int code) {
    if (code < 0 || code > 255) {
        illegal_function_call();
    }
    return Text(std::string_view(ALL_CODES.data() + code, 1));
}

Text Console::repeat_char(int count, int code) {
    if (count < 0) {
        illegal_function_call();
    }
    // A negative count is fatal, but a large one is cut to what 16 bits hold. The code keeps its
    // low 8 bits, so 433 gives 177.
    if (count > 0xFFFF) {
        count = 0xFFFF;
    }
    return Text::run(static_cast<std::uint16_t>(count), static_cast<std::uint8_t>(code & 0xFF));
}

KeyText Console::read_key() {
    display_.flush();
    const KeyText key = keyboard_.take_key();
    // Ending here keeps a caller that loops until a key arrives from waiting on input that has run
    // out.
    if (key.end_of_input) {
        end_program(ExitStatus::no_port_named);
    }
    return key;
}

void Console::wait_for_key() {
    display_.flush();
    keyboard_.wait_for_key();
}

std::uint32_t Console::pause_ticks(std::int32_t seconds) {
    if (seconds < 1 || seconds > 131071) {
        return 0;
    }
    // Three seconds give 54 + 5 / 5 = 55 ticks, two give 36 + 4 / 5 = 36.
    const auto s = static_cast<std::uint32_t>(seconds);
    // 18 ticks a second plus one for every five seconds, rounded to the nearest.
    return 18u * s + (s + 2u) / 5u;
}

void Console::pause(std::int32_t seconds) {
    display_.flush();
    const std::uint32_t total = pause_ticks(seconds);
    state_.timed = total != 0;
    state_.ticks_left = total;
    state_.waiting = true;
    const std::uint32_t start = clock_.ticks();
    while (state_.waiting) {
        if (clock_.sleep_until(start + total, !state_.timed)) {
            state_.waiting = false;
            break;
        }
        if (state_.timed) {
            // Unsigned subtraction gives the right distance even if the tick counter wraps past
            // zero in between. If the sleep ended early, the ticks left over send the loop round
            // again.
            const std::uint32_t elapsed = clock_.ticks() - start;
            state_.ticks_left = elapsed >= total ? 0 : total - elapsed;
            if (state_.ticks_left == 0) {
                state_.waiting = false;
            }
        }
    }
    state_.timed = false;
}

void Console::direct_output(std::uint8_t code) {
    if (state_.output_redirected) {
        host_.write_output(&code, 1);
        return;
    }
    // A teletype: carriage return to column 1, line feed one row down (scrolling the
    // window at its bottom), anything else written at the cursor.
    if (code == CARRIAGE_RETURN) {
        state_.cursor_column = 1;
    } else if (code == LINE_FEED) {
        // line_end puts the cursor in column 1, but a teletype's line feed keeps the column, so it
        // is saved and put back.
        const std::uint8_t column = state_.cursor_column;
        line_end();
        state_.cursor_column = column;
    } else {
        if (state_.cursor_column == LINE_FULL_COLUMN) {
            line_end();
        }
        put_character(code);
        return;
    }
    display_.set_cursor(state_.cursor_row, state_.cursor_column > SCREEN_COLUMNS
                                               ? SCREEN_COLUMNS
                                               : state_.cursor_column);
}

void Console::end_program(ExitStatus status) {
    const int column =
        state_.cursor_column > SCREEN_COLUMNS ? SCREEN_COLUMNS : state_.cursor_column;
    display_.set_cursor(state_.cursor_row, column);
    display_.show_cursor(true);
    // The flush comes before the release, so that the last cells and the restored cursor go out
    // while the console is still held.
    display_.flush();
    host_.release_console();
    host_.exit(static_cast<int>(status));
    // A call through the interface does not carry the promise that it never returns.
    __builtin_unreachable();
}

}  // namespace linegate
