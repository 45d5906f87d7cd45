// Reading and setting an entry of the interrupt vector table through DOS
// (INT 21h AH=35h and AH=25h), so that a vector taken can be restored.
#pragma once

#include <cstdint>

namespace linegate::dos_platform {

struct FarAddress {
    std::uint16_t offset = 0;
    std::uint16_t segment = 0;
};

FarAddress get_interrupt_vector(std::uint8_t vector);
void set_interrupt_vector(std::uint8_t vector, FarAddress handler);
// The far address of code in the program's own segment.
FarAddress own_address(void (*code)());

}  // namespace linegate::dos_platform
