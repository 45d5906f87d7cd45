// The keyboard under the console: whole keys taken without waiting, and a
// sleep until a key can be taken.
#pragma once

#include <cstdint>

namespace linegate {

struct KeyText {
    std::uint8_t length = 0;  // 0: no key waiting; 1: a character key; 2: 0 and a scan code
    std::uint8_t bytes[2] = {0, 0};
    bool end_of_input = false;  // redirected input is used up (length is then 0)
};

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // Takes the next whole key if one is waiting; never waits. With standard input
    // redirected, the next byte of it is the key.
    virtual KeyText take_key() = 0;
    // Sleeps until take_key would give a key or the end of the input.
    virtual void wait_for_key() = 0;
    // Throws away every key waiting now.
    virtual void discard_keys() = 0;
};

}  // namespace linegate
