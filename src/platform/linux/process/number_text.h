// Numbers as the trace, the notes and the lock files write them, made without
// the C library's printf family: its formatting code alone adds about a
// quarter of a MiB to the program's peak memory.
#pragma once

#include <cstdint>
#include <string>

namespace linegate::linux_platform {

// `value` in upper-case hexadecimal, with leading zeros to at least `digits`
// digits (hex_text(0x1954, 4) is "1954", hex_text(5, 2) is "05").
std::string hex_text(std::uint32_t value, int digits);

// `value` in decimal, with leading blanks to at least `width` characters
// (padded_decimal(42, 5) is "   42"); a negative value keeps its '-'.
std::string padded_decimal(std::int64_t value, int width);

// A time bound in milliseconds as the notes give it: in seconds when it is a
// whole number of them ("1 s"), else in milliseconds ("500 ms").
std::string bound_text(int ms);

}  // namespace linegate::linux_platform
