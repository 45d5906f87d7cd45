/*
 * Simulates the display, the keyboard and the passing of time, so that console code runs without
 * real waiting. Keyboard and clock drive each other: a wait on an empty key buffer asks the clock
 * for its next scripted press, and the clock moves the time and puts that key into the buffer. The
 * machine's constructor closes this loop by giving the clock its keyboard, which must be set
 * before a press is delivered. A wait that nothing scripted could end throws instead of hanging.
 */
#include "support/fake_console.h"

#include <cstdio>
#include <stdexcept>

namespace linegate::fakes {

void FakeDisplay::put_cell(int row, int column, std::uint8_t code, std::uint8_t attribute) {
    // Rows and columns count from 1, so with 80 columns row 2, column 1 is cell 80.
    cells[(row - 1) * SCREEN_COLUMNS + (column - 1)] = Cell{code, attribute};
}

void FakeDisplay::scroll_window(std::uint8_t attribute) {
    // Rows 2..WINDOW_BOTTOM move up one row; row WINDOW_BOTTOM is blanked.
    for (int i = 0; i < (WINDOW_BOTTOM - 1) * SCREEN_COLUMNS; ++i) {
        // Going upwards, each source cell is read before it is overwritten.
        cells[i] = cells[i + SCREEN_COLUMNS];
    }
    for (int i = (WINDOW_BOTTOM - 1) * SCREEN_COLUMNS; i < WINDOW_BOTTOM * SCREEN_COLUMNS; ++i) {
        cells[i] = Cell{' ', attribute};
    }
}

void FakeDisplay::clear(std::uint8_t attribute) {
    cells.fill(Cell{' ', attribute});
}

void FakeDisplay::set_cursor(int row, int column) {
    cursor_row = row;
    cursor_column = column;
}

void FakeDisplay::show_cursor(bool visible) {
    if (!visible) {
        ++hides;
    }
    cursor_visible = visible;
}

void FakeDisplay::cursor_at_start(int& row, int& column) {
    row = start_row;
    column = start_column;
}

namespace {
KeyText make_key(std::initializer_list<std::uint8_t> bytes) {
    KeyText key;
    for (std::uint8_t b : bytes) {
        key.bytes[key.length++] = b;
    }
    return key;
}
}  // namespace

KeyText FakeKeyboard::take_key() {
    if (!keys.empty()) {
        KeyText key = keys.front();
        keys.pop_front();
        return key;
    }
    // Buffered keys come out first; only then is the end of input reported. Without either, the
    // caller gets an empty key at once.
    KeyText none;
    none.end_of_input = input_ends;
    return none;
}

void FakeKeyboard::wait_for_key() {
    ++waits;
    if (!keys.empty() || input_ends) {
        return;
    }
    // Waiting with nothing scripted would wait for ever: that is a test fault.
    if (!clock_.advance_to_next_press()) {
        throw std::runtime_error("wait_for_key with no key ever coming");
    }
}

void FakeKeyboard::push(std::initializer_list<std::uint8_t> key) {
    keys.push_back(make_key(key));
}

void FakeClock::press_at(std::uint32_t tick, std::initializer_list<std::uint8_t> key) {
    presses.push_back(Press{tick, make_key(key)});
}

bool FakeClock::advance_to_next_press() {
    if (presses.empty()) {
        return false;
    }
    Press press = presses.front();
    presses.pop_front();
    // Time never goes back: a press scripted for tick 5 and taken at tick 9 arrives at 9. Presses
    // are taken in the order they were added, not sorted by tick.
    if (press.tick > now) {
        now = press.tick;
    }
    keyboard->keys.push_back(press.key);
    return true;
}

bool FakeClock::sleep_until(std::uint32_t until, bool forever) {
    const std::uint32_t from = now;
    // A press exactly at the limit does not cut the sleep short. From tick 10 until 20, a press at
    // 15 records {10, 15, true}; one at 20 records {10, 20, false} and stays scripted.
    if (!presses.empty() && (forever || presses.front().tick < until)) {
        advance_to_next_press();
        sleeps.push_back(Sleep{from, now, true});
        return true;
    }
    if (forever) {
        throw std::runtime_error("sleep without limit and no key ever coming");
    }
    // A limit already past leaves the time alone and records a sleep of no length.
    if (until > now) {
        now = until;
    }
    sleeps.push_back(Sleep{from, now, false});
    return false;
}

FakeMachine::FakeMachine() {
    clock.keyboard = &keyboard;
}

int FakeMachine::run(const std::function<void()>& body) {
    try {
        // Inside the try, so that an exit during the start is also returned as a status.
        console.start_console();
        body();
    } catch (const ProgramExit& exit) {
        return exit.status;
    }
    return -1;
}

std::string FakeMachine::row_text(int row) const {
    std::string text;
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
        text.push_back(static_cast<char>(console.screen().at(row, column).code));
    }
    return text;
}

std::string FakeMachine::row_attributes(int row) const {
    std::string text;
    char pair[3];
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
        std::snprintf(pair, sizeof pair, "%02X", console.screen().at(row, column).attribute);
        text += pair;
    }
    return text;
}

}  // namespace linegate::fakes
