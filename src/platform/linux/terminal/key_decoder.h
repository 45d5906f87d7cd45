// Turns the bytes a terminal sends for one key press into the key as the PC
// keyboard gives it: one character, or 0 and a scan code for function, cursor
// and editing keys. Fed one byte at a time, so that nothing after the key has
// to be taken from the terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/keyboard.h"

namespace linegate::linux_platform {

class KeyDecoder {
  public:
    // `utf8`: the terminal sends characters beyond ASCII as UTF-8; such a character
    // is one key, given as its code page 437 code ('?' when it has none).
    explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

    // Takes the next byte. True when the byte completes a key, which key() then holds
    // and the decoder is ready for the next one.
    bool feed(std::uint8_t byte);
    // No further byte came in time: ends the key begun (a lone Esc gives 27, a cut-off
    // sequence the unknown key). Gives the empty key when no key was begun.
    KeyText finish();
    KeyText key() const { return key_; }

  private:
    enum class State { start, escape, csi, ss3, linux_function, utf8 };

    bool complete(KeyText key);
    bool complete_character(std::uint8_t code);
    bool complete_scan(std::uint8_t scan);
    bool complete_unknown();
    bool complete_alt(std::uint8_t byte);
    bool complete_csi(std::uint8_t final_byte);
    bool complete_ss3(std::uint8_t final_byte);
    // Reads the parameter list (numbers split by ';'); false when it is not plain
    // numbers (private markers, intermediates, too many or too long).
    bool parameters(int& first, int& second) const;

    bool utf8_;
    State state_ = State::start;
    KeyText key_{};
    static constexpr std::size_t MAX_PARAMETER_BYTES = 16;
    std::uint8_t parameter_bytes_[MAX_PARAMETER_BYTES] = {};
    std::size_t parameter_count_ = 0;
    bool malformed_ = false;
    char32_t point_ = 0;
    int continuation_left_ = 0;
};

// A sequence that names no PC key: still one key press, given as 0 and 0.
inline constexpr std::uint8_t SCAN_UNKNOWN = 0;

}  // namespace linegate::linux_platform
