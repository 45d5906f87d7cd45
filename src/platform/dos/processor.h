// The processor's interrupt flag and its sleep until the next interrupt: how
// the DOS platform layer reads BIOS data consistently and waits without spinning.
#pragma once

namespace linegate::dos_platform {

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
