// The console's state for the whole run: cursor, colours, attribute,
// redirection and the pause countdown.
#pragma once

#include <cstdint>

namespace linegate {

// The line-full state: a character was just written in column 80, and the next
// character or line end starts the next line.
inline constexpr std::uint8_t LINE_FULL_COLUMN = 81;

struct ConsoleState {
    std::uint8_t cursor_row = 1;     // 1..25
    std::uint8_t cursor_column = 1;  // 1..81; 81 is the line-full state
    std::uint8_t foreground = 7;     // 0..31; 16..31 blink
    std::uint8_t background = 0;     // 0..15
    std::uint8_t attribute = 0x07;
    bool output_redirected = false;
    bool input_redirected = false;
    bool waiting = false;
    bool timed = false;
    std::uint32_t ticks_left = 0;
    // Redirected output: characters written since the last line end.
    std::uint16_t output_column = 0;
    bool cursor_hidden = false;
};

// attribute = (80h if bit 4 of the foreground is set) + (background mod 8) * 16
//             + (foreground mod 16)
constexpr std::uint8_t cell_attribute(unsigned foreground, unsigned background) {
    return static_cast<std::uint8_t>(((foreground & 0x10u) ? 0x80u : 0u) + (background % 8u) * 16u +
                                     (foreground % 16u));
}

}  // namespace linegate
