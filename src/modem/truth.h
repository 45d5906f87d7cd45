// The program's truth values: 16-bit flags holding 0 for false and its
// bitwise complement, -1, for true. A flag counts as set only when it equals
// true.
#pragma once

#include <cstdint>

namespace linegate {

inline constexpr std::int16_t FALSE_FLAG = 0;
inline constexpr std::int16_t TRUE_FLAG = static_cast<std::int16_t>(~FALSE_FLAG);

constexpr bool is_set(std::int16_t flag) {
    return flag == TRUE_FLAG;
}

}  // namespace linegate
