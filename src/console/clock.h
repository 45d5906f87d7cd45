// The system timer under the console: ticks at 18.2065 a second counted from a
// fixed phase, and a kernel sleep that a key press cuts short.
#pragma once

#include <cstdint>

namespace linegate {

inline constexpr double TICKS_PER_SECOND = 18.2065;

class Clock {
  public:
    virtual ~Clock() = default;
    // Timer ticks that have come since the clock started.
    virtual std::uint32_t ticks() = 0;
    // Sleeps until ticks() reaches `until` (no limit when `forever`) or until a key is
    // pressed after the call began. A key waiting when it began does not count, and no
    // key is taken. Returns true when a key press ended the sleep.
    virtual bool sleep_until(std::uint32_t until, bool forever) = 0;
};

}  // namespace linegate
