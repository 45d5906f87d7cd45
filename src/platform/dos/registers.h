// A software interrupt with the general registers in and out: the way the DOS
// platform layer calls the BIOS, DOS and the FOSSIL driver.
#pragma once

#include <cstdint>

namespace linegate::dos_platform {

struct Registers {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    std::uint16_t si = 0;
    std::uint16_t di = 0;
    bool carry = false;  // set on return when the service reports a failure
    bool zero = false;   // the zero flag on return (INT 16h: no key waiting)
};

// Calls INT `vector` with `r`; the registers and flags come back in `r`.
// DS, ES and the whole of EBP are kept and the direction flag is cleared
// afterwards, whatever the service does with them: the compiled code relies
// on DS = ES = SS, on EBP and on string instructions counting upwards.
template <std::uint8_t vector>
inline void interrupt(Registers& r) {
    bool carry;
    bool zero;
    asm volatile(
        "pushl %%ebp\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "int %[vector]\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "popl %%ebp\n\t"
        "cld"
        : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(carry),
          "=@ccz"(zero)
        : [vector] "i"(vector)
        : "memory");
    r.carry = carry;
    r.zero = zero;
}

inline std::uint8_t high_byte(std::uint16_t word) {
    return static_cast<std::uint8_t>(word >> 8);
}

inline std::uint8_t low_byte(std::uint16_t word) {
    return static_cast<std::uint8_t>(word & 0xFF);
}

inline std::uint16_t make_word(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>((high << 8) | low);
}

}  // namespace linegate::dos_platform
