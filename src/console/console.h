// The console: the program's only way to the text screen, the keyboard and
// the clock. It keeps the cell model and the ConsoleState, applies the
// screen rules (fit rule, line-full state, window scrolling) and ends the
// program.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/clock.h"
#include "console/console_state.h"
#include "console/display.h"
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
    KeyText read_key();
    // Sleeps until read_key has a key to give (the help prompt's wait, without spinning).
    void wait_for_key();
    void pause(std::int32_t seconds);
    [[noreturn]] void end_program();

    // The fatal error report's ways out: one character of direct console output
    // (at the console cursor as a teletype writes, or to redirected standard
    // output), the keyboard and clock for its key prompt, and the end of the
    // program with a status other than 0.
    void direct_output(std::uint8_t code);
    void flush() { display_.flush(); }
    [[noreturn]] void end_with_status(int status);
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
