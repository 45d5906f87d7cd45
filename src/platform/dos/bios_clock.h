// The system timer on a PC: the BIOS tick count at 0040:006Ch, counted on
// across midnight, and a HLT sleep that a watched key press cuts short.
#pragma once

#include <cstdint>

#include "console/clock.h"
#include "platform/dos/key_watch.h"

namespace linegate::dos_platform {

class BiosClock final : public Clock {
  public:
    explicit BiosClock(KeyWatch& key_watch);

    std::uint32_t ticks() override;
    bool sleep_until(std::uint32_t until, bool forever) override;

  private:
    // ticks() with interrupts already off.
    std::uint32_t ticks_now();

    KeyWatch& key_watch_;
    std::uint32_t last_count_ = 0;
    std::uint32_t elapsed_ = 0;
};

}  // namespace linegate::dos_platform
