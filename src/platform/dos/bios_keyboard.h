// The keyboard on a PC: whole keys from the BIOS buffer (INT 16h), or bytes
// of standard input through DOS when it is redirected.
#pragma once

#include "console/keyboard.h"

namespace linegate::dos_platform {

class BiosKeyboard final : public Keyboard {
  public:
    explicit BiosKeyboard(bool input_redirected) : input_redirected_(input_redirected) {}

    KeyText take_key() override;
    // Sleeps on HLT between interrupts until the BIOS buffer holds a key.
    void wait_for_key() override;
    void discard_keys() override;

  private:
    bool input_redirected_;
};

}  // namespace linegate::dos_platform
