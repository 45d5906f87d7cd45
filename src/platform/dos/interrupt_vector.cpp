#include "platform/dos/interrupt_vector.h"

#include <cstdint>

namespace linegate::dos_platform {

FarAddress get_interrupt_vector(std::uint8_t vector) {
    FarAddress address;
    // AH=35h answers in ES:BX; ES is put back for the compiled code.
    asm volatile(
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %%dx\n\t"
        "popw %%es"
        : "=b"(address.offset), "=d"(address.segment)
        : "a"(static_cast<std::uint16_t>(0x3500 | vector))
        : "memory", "cc");
    return address;
}

void set_interrupt_vector(std::uint8_t vector, FarAddress handler) {
    // AH=25h takes DS:DX; DS is put back for the compiled code.
    asm volatile(
        "pushw %%ds\n\t"
        "movw %w2, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        : "a"(static_cast<std::uint16_t>(0x2500 | vector)), "d"(handler.offset),
          "r"(handler.segment)
        : "memory", "cc");
}

FarAddress own_address(void (*code)()) {
    std::uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    FarAddress address;
    address.offset = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(code));
    address.segment = segment;
    return address;
}

}  // namespace linegate::dos_platform
