// The keyboard on a PC: whole keys from the BIOS buffer (INT 16h), or bytes
// of standard input through DOS when it is redirected.
#pragma once

#include <cstdint>

#include "console/keyboard.h"

namespace linegate::dos_platform {

class BiosKeyboard final : public Keyboard {
  public:
    // Uses the BIOS's enhanced-keyboard functions (10h, 11h) when it has them, so
    // that keys only a 101-key keyboard has (F11, F12) are keys too.
    explicit BiosKeyboard(bool input_redirected);

    KeyText take_key() override;
    // Sleeps on HLT between interrupts until the BIOS buffer holds a key.
    void wait_for_key() override;
    void discard_keys() override;

  private:
    bool key_waiting();
    KeyText take_bios_key();

    bool input_redirected_;
    std::uint8_t check_function_ = 0x01;
    std::uint8_t read_function_ = 0x00;
};

}  // namespace linegate::dos_platform
