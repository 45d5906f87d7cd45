// Fakes under the console for unit tests: a display that mirrors cells, a
// scripted keyboard, a clock that jumps instead of sleeping, and a host whose
// exit throws so a test can catch the end of the program.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/clock.h"
#include "console/console.h"
#include "console/display.h"
#include "console/host.h"
#include "console/keyboard.h"

namespace linegate::fakes {

// Thrown by FakeHost::exit; carries the exit status.
struct ProgramExit {
    int status;
};

class FakeDisplay : public Display {
  public:
    void put_cell(int row, int column, std::uint8_t code, std::uint8_t attribute) override;
    void scroll_window(std::uint8_t attribute) override;
    void clear(std::uint8_t attribute) override;
    void set_cursor(int row, int column) override;
    void show_cursor(bool visible) override;
    void cursor_at_start(int& row, int& column) override;
    void flush() override { ++flushes; }

    Cell at(int row, int column) const { return cells[(row - 1) * SCREEN_COLUMNS + (column - 1)]; }

    std::array<Cell, SCREEN_ROWS * SCREEN_COLUMNS> cells{};
    int cursor_row = 1;
    int cursor_column = 1;
    bool cursor_visible = true;
    int start_row = 1;
    int start_column = 1;
    int flushes = 0;
    int hides = 0;
};

class FakeClock;

class FakeKeyboard : public Keyboard {
  public:
    explicit FakeKeyboard(FakeClock& clock) : clock_(clock) {}
    KeyText take_key() override;
    void wait_for_key() override;
    void discard_keys() override {
        keys.clear();
        ++discards;
    }

    void push(std::initializer_list<std::uint8_t> key);

    std::deque<KeyText> keys;
    bool input_ends = false;  // take_key reports the end of input once keys run out
    int discards = 0;
    int waits = 0;

  private:
    FakeClock& clock_;
};

// Ticks move only when somebody sleeps. Key presses are scripted at ticks: when
// time reaches one, its key lands in the keyboard's buffer.
class FakeClock : public Clock {
  public:
    std::uint32_t ticks() override { return now; }
    bool sleep_until(std::uint32_t until, bool forever) override;

    void press_at(std::uint32_t tick, std::initializer_list<std::uint8_t> key);
    // Moves to the next scripted press, if any; returns false when there is none.
    bool advance_to_next_press();

    struct Press {
        std::uint32_t tick;
        KeyText key;
    };
    struct Sleep {
        std::uint32_t from;
        std::uint32_t to;
        bool by_key;
    };
    std::uint32_t now = 0;
    std::deque<Press> presses;
    std::vector<Sleep> sleeps;
    FakeKeyboard* keyboard = nullptr;
};

class FakeHost : public Host {
  public:
    bool input_redirected() override { return input_is_redirected; }
    bool output_redirected() override { return output_is_redirected; }
    void write_output(const std::uint8_t* bytes, std::size_t count) override {
        output.append(reinterpret_cast<const char*>(bytes), count);
    }
    void take_console() override { break_checking = false; }
    void release_console() override { ++restores; }
    [[noreturn]] void exit(int status) override { throw ProgramExit{status}; }

    bool input_is_redirected = false;
    bool output_is_redirected = false;
    bool break_checking = true;
    int restores = 0;
    std::string output;
};

// A console on fakes, ready to run a piece of the program to its end.
struct FakeMachine {
    FakeMachine();
    FakeDisplay display;
    FakeClock clock;
    FakeKeyboard keyboard{clock};
    FakeHost host;
    Console console{display, keyboard, clock, host};

    // Starts the console and runs `body`; returns the exit status, or -1 when `body`
    // came back without ending the program.
    int run(const std::function<void()>& body);

    // Row `row` of the cell model as text (characters only, code page bytes).
    std::string row_text(int row) const;
    // Row `row` of the cell model as attributes, one hex pair per cell.
    std::string row_attributes(int row) const;
};

}  // namespace linegate::fakes
