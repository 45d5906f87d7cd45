// Decimal to binary, exactly: a decimal mantissa times a power of ten rounded
// to the nearest double, halfway cases to the even one.
#pragma once

#include <cstdint>

namespace linegate {

struct Magnitude {
    double value = 0.0;
    bool overflow = false;  // beyond the largest finite double
};

// mantissa * 10^exponent rounded to the nearest double (halfway to the even one),
// for a mantissa of 1 to 19 digits.
Magnitude scale_mantissa(std::uint64_t mantissa, std::int32_t exponent);

}  // namespace linegate
