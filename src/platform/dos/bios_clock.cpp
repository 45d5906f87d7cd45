#include "platform/dos/bios_clock.h"

#include "platform/dos/bios_codes.h"
#include "platform/dos/far_memory.h"
#include "platform/dos/processor.h"

namespace linegate::dos_platform {
namespace {

// BIOS data: ticks since midnight, a double word.
constexpr std::uint16_t TICK_COUNT = 0x006C;

std::uint32_t read_tick_count() {
    return far_read32(BIOS_DATA_SEGMENT, TICK_COUNT);
}

}  // namespace

BiosClock::BiosClock(KeyWatch& key_watch) : key_watch_(key_watch) {
    interrupts_off();
    last_count_ = read_tick_count();
    interrupts_on();
}

std::uint32_t BiosClock::ticks_now() {
    const std::uint32_t count = read_tick_count();
    elapsed_ += ticks_between(last_count_, count);
    last_count_ = count;
    return elapsed_;
}

std::uint32_t BiosClock::ticks() {
    interrupts_off();
    const std::uint32_t now = ticks_now();
    interrupts_on();
    return now;
}

bool BiosClock::sleep_until(std::uint32_t until, bool forever) {
    // Only presses from now on count; a key already in the buffer does not.
    key_watch_.arm();
    for (;;) {
        interrupts_off();
        if (key_watch_.pressed()) {
            interrupts_on();
            return true;
        }
        if (!forever && ticks_now() >= until) {
            interrupts_on();
            return false;
        }
        wait_for_interrupt();
    }
}

}  // namespace linegate::dos_platform
