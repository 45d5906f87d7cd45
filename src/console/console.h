// The console: the program's only way to the text screen, the keyboard and
// the clock. It keeps the cell model and the ConsoleState, applies the
// screen rules and ends the program. The screen rules:
// - fit rule: a text that does not fit on what is left of the line (or is 256
//   characters or longer) starts on the next line, unless the cursor is in column 1;
// - line-full state: after a character in column 80 the console's cursor stays on
//   its row at column 81, and the next character or line end moves it to the next line;
// - window scrolling: a line end on row 24 or 25 scrolls rows 1-24 up by one (row 25
//   stays) and leaves the cursor on row 24.
#pragma once

#include <cstdint>

#include "console/clock.h"
#include "console/console_state.h"
#include "console/display.h"
#include "console/exit_status.h"
#include "console/host.h"
#include "console/keyboard.h"
#include "console/screen_model.h"
#include "console/text.h"

namespace linegate {

class Console {
  public:
    Console(Display& display, Keyboard& keyboard, Clock& clock, Host& host)
        : display_(display), keyboard_(keyboard), clock_(clock), host_(host) {}

    void start_console();
    void clear_screen();
    void locate(int row, int column);
    void set_colour(int foreground, int background);
    void print_text(Text text);
    void print_line(Text text);
    Text char_text(int code);
    Text repeat_char(int count, int code);
    // At the end of redirected input the program ends as at the end of the help
    // prompt's path, the only place that reads a key: with ExitStatus::no_port_named.
    KeyText read_key();
    // Sleeps until read_key has a key to give (the help prompt's wait, without spinning).
    void wait_for_key();
    void pause(std::int32_t seconds);
    // Restores the cursor and everything taken at start and ends the program with `status`.
    [[noreturn]] void end_program(ExitStatus status);

    // The fatal error report's ways out: one character of direct console output
    // (at the console cursor as a teletype writes, or to redirected standard
    // output), the keyboard and clock for its key prompt, and the end of the
    // program (with ExitStatus::fatal_error).
    void direct_output(std::uint8_t code);
    void flush() { display_.flush(); }
    Keyboard& keyboard() { return keyboard_; }
    Clock& clock() { return clock_; }

    const ConsoleState& state() const { return state_; }
    const ScreenModel& screen() const { return screen_; }

    // Ticks that pause(seconds) counts; 0 means no time limit.
    static std::uint32_t pause_ticks(std::int32_t seconds);

  private:
    [[noreturn]] void illegal_function_call();
    void hide_cursor_once();
    void line_end();
    void scroll();
    void put_character(std::uint8_t code);
    void output_byte(std::uint8_t code);

    Display& display_;
    Keyboard& keyboard_;
    Clock& clock_;
    Host& host_;
    ConsoleState state_{};
    ScreenModel screen_{};
};

}  // namespace linegate
