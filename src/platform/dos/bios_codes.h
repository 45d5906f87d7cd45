// What the BIOS's raw answers mean to the console: a keystroke word from
// INT 16h as a key text, and the ticks between two readings of the BIOS tick
// count, which goes back to 0 at midnight.
#pragma once

#include <cstdint>

#include "console/keyboard.h"

namespace linegate::dos_platform {

// The BIOS tick count runs from 0 to one less than this, then starts again.
inline constexpr std::uint32_t TICKS_PER_DAY = 0x001800B0;

// Ticks from the reading `earlier` to the reading `later`, taken less than a
// day apart.
constexpr std::uint32_t ticks_between(std::uint32_t earlier, std::uint32_t later) {
    return later >= earlier ? later - earlier : later + TICKS_PER_DAY - earlier;
}

// AX of INT 16h's read functions: AL the character, AH the scan code. An
// extended key (AL 0, or E0h for a grey key on the enhanced functions) is 0
// and the scan code; Ctrl+Break's 0000h is 0 and 0; E0h with scan code 0 is
// the character 224 typed on the keypad.
constexpr KeyText key_from_bios(std::uint16_t ax) {
    const auto character = static_cast<std::uint8_t>(ax & 0xFF);
    const auto scan_code = static_cast<std::uint8_t>(ax >> 8);
    KeyText key;
    if (character == 0 || (character == 0xE0 && scan_code != 0)) {
        key.length = 2;
        key.bytes[0] = 0;
        key.bytes[1] = scan_code;
    } else {
        key.length = 1;
        key.bytes[0] = character;
    }
    return key;
}

}  // namespace linegate::dos_platform
