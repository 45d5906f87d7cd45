// The keyboard on a Linux terminal: whole keys read byte by byte from the
// terminal (nothing after the key is taken), or the bytes of redirected
// standard input one at a time.
#pragma once

#include "console/keyboard.h"
#include "platform/linux/terminal/key_decoder.h"

namespace linegate::linux_platform {

class TerminalDisplay;

class TerminalKeyboard : public Keyboard {
  public:
    // How long the rest of a key's sequence may take to arrive after its first byte.
    static constexpr int SEQUENCE_WAIT_MS = 50;

    // Reads keys from `fd`: a terminal when `terminal`, else redirected input. `utf8`:
    // the terminal sends UTF-8. `display`, when given, is drawn again when a size
    // change interrupts a wait.
    TerminalKeyboard(int fd, bool terminal, bool utf8, TerminalDisplay* display = nullptr);

    KeyText take_key() override;
    void wait_for_key() override;
    void discard_keys() override;

  private:
    KeyText take_terminal_key();
    KeyText take_input_byte();
    // Reads one byte: 1 on success, 0 at the end of the input or when the terminal is
    // gone, -1 when there is nothing to read now.
    int read_byte(unsigned char& byte);

    int fd_;
    bool terminal_;
    TerminalDisplay* display_;
    KeyDecoder decoder_;
};

}  // namespace linegate::linux_platform
