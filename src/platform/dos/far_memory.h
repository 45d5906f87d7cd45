// Reading and writing memory outside the program's own segment (the BIOS data
// area, text memory) through FS; the compiled code keeps DS = ES = SS.
#pragma once

#include <cstdint>

namespace linegate::dos_platform {

inline std::uint8_t far_read8(std::uint16_t segment, std::uint16_t offset) {
    std::uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
                 : "memory");
    return value;
}

inline std::uint16_t far_read16(std::uint16_t segment, std::uint16_t offset) {
    std::uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(value)
                 : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
                 : "memory");
    return value;
}

inline std::uint32_t far_read32(std::uint16_t segment, std::uint16_t offset) {
    std::uint32_t value;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0"
                 : "=r"(value)
                 : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
                 : "memory");
    return value;
}

inline void far_write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    asm volatile("movw %w0, %%fs\n\tmovw %w1, %%fs:(%2)"
                 :
                 : "r"(segment), "r"(value), "r"(static_cast<std::uint32_t>(offset))
                 : "memory");
}

// The BIOS data area.
inline constexpr std::uint16_t BIOS_DATA_SEGMENT = 0x0040;

// Interrupts off and back on around a few instructions that must see the
// BIOS data consistently (a timer tick between two words of the tick count).
inline void interrupts_off() {
    asm volatile("cli" ::: "memory");
}

inline void interrupts_on() {
    asm volatile("sti" ::: "memory");
}

// Enables interrupts and sleeps until the next one (timer tick, key, ...).
// STI takes effect after the following instruction, so an interrupt that is
// pending when this is entered with interrupts off still wakes the HLT.
inline void wait_for_interrupt() {
    asm volatile("sti\n\thlt" ::: "memory");
}

}  // namespace linegate::dos_platform
