// The observation of key presses: a handler in front of the keyboard
// interrupt that notes each press (modifier and lock keys included) while the
// key itself goes on to the BIOS buffer, untaken.
#pragma once

#include "platform/dos/interrupt_vector.h"

namespace linegate::dos_platform {

class KeyWatch {
  public:
    // Puts the handler in front of INT 09h.
    void install();
    // Gives INT 09h back as found; harmless when not installed.
    void remove();
    // Forgets the presses seen so far.
    void arm();
    // True once a key was pressed since the last arm().
    bool pressed() const;

  private:
    bool installed_ = false;
};

}  // namespace linegate::dos_platform
