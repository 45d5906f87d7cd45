// Reading a number from the start of a text as the command line writes it:
// decimal with blanks ignored and exponents, the &H/&O/& forms, and type
// suffixes; and rounding to a 16-bit port number.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/fatal_error.h"

namespace linegate {

struct NumberResult {
    double value = 0.0;
    FatalError error = FatalError::none;  // overflow or type_mismatch end the program
};

struct Int16Result {
    std::int16_t value = 0;
    FatalError error = FatalError::none;
};

NumberResult text_to_number(std::string_view text);
Int16Result round_to_int16(double x);

}  // namespace linegate
