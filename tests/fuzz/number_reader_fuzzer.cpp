// Fuzzes the number reader with any bytes. Every value must be finite and every
// error one of the two that a number can raise. Where the bytes are one
// decimal number and nothing else (blanks, tabs, CR and LF anywhere inside, at
// most 19 significant digits, within the characters the reader examines), the
// value must be the C library's correctly rounded conversion of the same
// number written plainly, and overflow must come exactly where that conversion
// gives infinity.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/number_reader.h"
#include "console/fatal_error.h"
#include "fuzz_check.h"

namespace linegate::fuzz {
namespace {

constexpr std::size_t EXAMINED = 255;
constexpr int MAX_SIGNIFICANT_DIGITS = 19;
constexpr int MAX_EXPONENT_DIGITS = 4;  // below the point where written exponents saturate

bool is_ignored(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number written plainly for strtod, or empty when the text is not one
// decimal number of the kind described above.
std::string plain_decimal(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() &&
           (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) {
        ++start;
    }
    if (text.size() - start > EXAMINED) {
        return {};
    }
    std::string packed;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (!is_ignored(text[i])) {
            packed.push_back(text[i]);
        }
    }
    std::size_t i = 0;
    std::string plain;
    if (i < packed.size() && (packed[i] == '+' || packed[i] == '-')) {
        plain.push_back(packed[i++]);
    }
    bool point = false;
    bool nonzero = false;
    int significant = 0;
    int digits = 0;
    for (; i < packed.size(); ++i) {
        const char c = packed[i];
        if (c == '.' && !point) {
            point = true;
        } else if (is_digit(c)) {
            ++digits;
            nonzero = nonzero || c != '0';
            significant += nonzero ? 1 : 0;
        } else {
            break;
        }
        plain.push_back(c);
    }
    if (!nonzero || significant > MAX_SIGNIFICANT_DIGITS || digits == 0) {
        return {};
    }
    if (i < packed.size()) {
        const char letter = packed[i++];
        if (letter != 'E' && letter != 'e' && letter != 'D' && letter != 'd') {
            return {};
        }
        plain.push_back('e');
        if (i < packed.size() && (packed[i] == '+' || packed[i] == '-')) {
            plain.push_back(packed[i++]);
        }
        int exponent_digits = 0;
        for (; i < packed.size() && is_digit(packed[i]); ++i) {
            plain.push_back(packed[i]);
            ++exponent_digits;
        }
        if (exponent_digits == 0 || exponent_digits > MAX_EXPONENT_DIGITS) {
            return {};
        }
    }
    return i == packed.size() ? plain : std::string();
}

}  // namespace
}  // namespace linegate::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace linegate;
    using namespace linegate::fuzz;
    const std::string text(reinterpret_cast<const char*>(data), size);  // exactly the input
    const NumberResult result = text_to_number(text);
    FUZZ_CHECK(std::isfinite(result.value));
    FUZZ_CHECK(result.error == FatalError::none || result.error == FatalError::overflow ||
               result.error == FatalError::type_mismatch);
    const std::string plain = plain_decimal(text);
    if (!plain.empty()) {
        const double reference = std::strtod(plain.c_str(), nullptr);
        if (std::isinf(reference)) {
            FUZZ_CHECK(result.error == FatalError::overflow);
        } else {
            FUZZ_CHECK(result.error == FatalError::none);
            FUZZ_CHECK(result.value == reference);
            FUZZ_CHECK(std::signbit(result.value) == std::signbit(reference));
        }
    }
    const Int16Result port = round_to_int16(result.value);
    FUZZ_CHECK(port.error == FatalError::none || port.error == FatalError::overflow);
    if (port.error == FatalError::none) {
        FUZZ_CHECK(std::fabs(result.value - port.value) <= 0.5);
    }
    return 0;
}
