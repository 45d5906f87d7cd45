// Reading a number from the start of a text, and rounding it to a port number.
//
// The decimal form gathers at most 19 significant digits into a 64-bit integer
// and a power of ten; scale_mantissa turns them into the nearest double.
// Nothing here touches the C library or the locale.
#include "app/number_reader.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "app/nearest_double.h"
#include "app/upper_case.h"

namespace linegate {

namespace {

// The reader looks at no more than this many characters of a number.
constexpr std::size_t MAX_EXAMINED = 255;
// Digits beyond these no longer change the mantissa.
constexpr int MAX_SIGNIFICANT_DIGITS = 19;
// A written exponent larger than this counts as this.
constexpr std::int32_t MAX_WRITTEN_EXPONENT = 32767;

constexpr int END_OF_TEXT = -1;

// Skipped before a number starts.
bool is_leading_space(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Ignored anywhere inside a decimal number.
bool is_ignored_in_decimal(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value of c as a digit of base 8, 10 or 16; -1 when it is none.
int digit_value(char c, int base) {
    int value = -1;
    const char u = upper_case(c);
    if (u >= '0' && u <= '9') {
        value = u - '0';
    } else if (u >= 'A' && u <= 'F') {
        value = u - 'A' + 10;
    }
    return value < base ? value : -1;
}

// ---- The forms of a number --------------------------------------------------------------------

// Reads characters of a window of the text, one at a time.
class Cursor {
  public:
    explicit Cursor(std::string_view window) : window_(window) {}

    // The next character as an unsigned code, END_OF_TEXT after the window.
    int peek() const {
        return position_ < window_.size() ? static_cast<unsigned char>(window_[position_])
                                          : END_OF_TEXT;
    }
    void advance() { ++position_; }
    void skip_ignored_in_decimal() {
        while (position_ < window_.size() && is_ignored_in_decimal(window_[position_])) {
            ++position_;
        }
    }

  private:
    std::string_view window_;
    std::size_t position_ = 0;
};

std::string_view window_from(std::string_view text, std::size_t start) {
    if (start >= text.size()) {
        return {};
    }
    const std::size_t length = text.size() - start;
    return std::string_view(text.data() + start, length < MAX_EXAMINED ? length : MAX_EXAMINED);
}

bool in_range(long double x, long double low, long double high) {
    return x >= low && x <= high;
}

constexpr long double INT16_LOW = -32768.0L;
constexpr long double INT16_HIGH = 32767.0L;
constexpr long double INT32_LOW = -2147483648.0L;
constexpr long double INT32_HIGH = 2147483647.0L;
constexpr long double INT64_LOW = -9223372036854775808.0L;
constexpr long double INT64_LIMIT = 9223372036854775808.0L;  // 2^63, just outside

// What the decimal scanner saw, for the value and for the type suffix.
struct DecimalNumber {
    bool negative = false;
    bool has_digits = false;
    bool has_point = false;
    bool has_exponent_letter = false;
    int fraction_digits = 0;            // digits written after the point
    std::uint64_t mantissa = 0;         // the first 19 significant digits
    int significant_digits = 0;         // how many of them
    std::int32_t scale = 0;             // power of ten that the digits themselves imply
    std::int32_t written_exponent = 0;  // 0..32767
    bool exponent_negative = false;
};

void read_mantissa(Cursor& cursor, DecimalNumber& number) {
    for (;;) {
        cursor.skip_ignored_in_decimal();
        const int c = cursor.peek();
        if (c == '.' && !number.has_point) {
            number.has_point = true;
        } else if (c >= '0' && c <= '9') {
            const int digit = c - '0';
            number.has_digits = true;
            if (number.has_point) {
                ++number.fraction_digits;
            }
            if (number.significant_digits == 0 && digit == 0) {
                // A leading zero is no significant digit, but after the point it still
                // moves the digits that follow one place down.
                if (number.has_point) {
                    --number.scale;
                }
            } else if (number.significant_digits < MAX_SIGNIFICANT_DIGITS) {
                number.mantissa = number.mantissa * 10 + static_cast<std::uint64_t>(digit);
                ++number.significant_digits;
                if (number.has_point) {
                    --number.scale;
                }
            } else if (!number.has_point) {
                ++number.scale;  // a dropped digit before the point still counts ten times
            }
        } else {
            return;
        }
        cursor.advance();
    }
}

void read_exponent(Cursor& cursor, DecimalNumber& number) {
    cursor.skip_ignored_in_decimal();
    const int letter = cursor.peek();
    if (letter != 'E' && letter != 'e' && letter != 'D' && letter != 'd') {
        return;
    }
    number.has_exponent_letter = true;
    cursor.advance();
    cursor.skip_ignored_in_decimal();
    const int sign = cursor.peek();
    if (sign == '+' || sign == '-') {
        number.exponent_negative = sign == '-';
        cursor.advance();
    }
    for (;;) {
        cursor.skip_ignored_in_decimal();
        const int c = cursor.peek();
        if (c < '0' || c > '9') {
            return;
        }
        number.written_exponent = number.written_exponent * 10 + (c - '0');
        if (number.written_exponent > MAX_WRITTEN_EXPONENT) {
            number.written_exponent = MAX_WRITTEN_EXPONENT;
        }
        cursor.advance();
    }
}

// Whether the type suffix c fits the decimal number that it follows.
FatalError check_decimal_suffix(int c, const DecimalNumber& number, double value) {
    const bool plain_integer = !number.has_point && !number.has_exponent_letter;
    bool accepted = true;
    if (c == '%') {
        accepted = !number.has_digits || (plain_integer && in_range(value, INT16_LOW, INT16_HIGH));
    } else if (c == '&') {
        accepted = !number.has_digits || (plain_integer && in_range(value, INT32_LOW, INT32_HIGH));
    } else if (c == '@') {
        const long double scaled = static_cast<long double>(value) * 10000.0L;
        accepted = !number.has_exponent_letter && number.fraction_digits <= 4 &&
                   scaled >= INT64_LOW && scaled < INT64_LIMIT;
    }
    return accepted ? FatalError::none : FatalError::type_mismatch;
}

// The decimal form: sign, mantissa with at most one point, exponent, suffix;
// blanks, tabs, line feeds and carriage returns ignored throughout. A number
// too large for a double is reported before its suffix is looked at.
NumberResult read_decimal(std::string_view window) {
    Cursor cursor(window);
    DecimalNumber number;
    cursor.skip_ignored_in_decimal();
    const int sign = cursor.peek();
    if (sign == '+' || sign == '-') {
        number.negative = sign == '-';
        cursor.advance();
    }
    read_mantissa(cursor, number);
    read_exponent(cursor, number);

    NumberResult result;
    if (number.mantissa != 0) {  // no digits, or only zeros: +0 whatever the sign
        const std::int32_t exponent =
            number.scale +
            (number.exponent_negative ? -number.written_exponent : number.written_exponent);
        const Magnitude magnitude = scale_mantissa(number.mantissa, exponent);
        if (magnitude.overflow) {
            return {0.0, FatalError::overflow};
        }
        result.value = number.negative ? -magnitude.value : magnitude.value;
    }
    cursor.skip_ignored_in_decimal();
    result.error = check_decimal_suffix(cursor.peek(), number, result.value);
    return result;
}

// The &-forms: "&H" hexadecimal, "&O" octal, "&" followed by anything else
// octal starting at that character. Nothing is skipped after the prefix. When
// the digits would need more than 32 bits they end before the digit that
// would carry beyond, and the value is that of the digits so far.
NumberResult read_ampersand_form(std::string_view text) {
    // text starts with '&'
    std::size_t start = 1;
    int base = 8;
    if (text.size() > 1) {
        const char letter = upper_case(text[1]);
        if (letter == 'H') {
            base = 16;
            start = 2;
        } else if (letter == 'O') {
            start = 2;
        }
    }
    Cursor cursor(window_from(text, start));
    bool negative = false;
    const int sign = cursor.peek();
    if (sign == '+' || sign == '-') {
        negative = sign == '-';
        cursor.advance();
    }
    std::uint32_t digits_value = 0;
    bool has_digits = false;
    for (;;) {
        const int c = cursor.peek();
        if (c == END_OF_TEXT) {
            break;
        }
        const int digit = digit_value(static_cast<char>(c), base);
        if (digit < 0) {
            break;
        }
        const std::uint64_t next = std::uint64_t{digits_value} * static_cast<std::uint64_t>(base) +
                                   static_cast<std::uint64_t>(digit);
        if (next > std::numeric_limits<std::uint32_t>::max()) {
            break;
        }
        digits_value = static_cast<std::uint32_t>(next);
        has_digits = true;
        cursor.advance();
    }

    const std::uint32_t bits = negative ? 0u - digits_value : digits_value;
    NumberResult result;
    if ((bits >> 16) == 0) {
        result.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits));
    } else {
        result.value = static_cast<std::int32_t>(bits);
    }

    // "%" and "&" judge the digits with their sign as a plain integer.
    const long double plain =
        negative ? -static_cast<long double>(digits_value) : static_cast<long double>(digits_value);
    const int suffix = cursor.peek();
    if ((suffix == '%' && has_digits && !in_range(plain, INT16_LOW, INT16_HIGH)) ||
        (suffix == '&' && has_digits && !in_range(plain, INT32_LOW, INT32_HIGH))) {
        result.error = FatalError::type_mismatch;
    }
    return result;  // "#", "!" and "@" always fit a 32-bit value
}

}  // namespace

NumberResult text_to_number(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && is_leading_space(text[start])) {
        ++start;
    }
    if (start < text.size() && text[start] == '&') {
        return read_ampersand_form(std::string_view(text.data() + start, text.size() - start));
    }
    return read_decimal(window_from(text, start));
}

Int16Result round_to_int16(double x) {
    // Far outside the range (or not a number at all): no need to round.
    if (!(x > -65536.0 && x < 65536.0)) {
        return {0, FatalError::overflow};
    }
    std::int32_t whole = static_cast<std::int32_t>(x);       // toward zero
    const double fraction = x - static_cast<double>(whole);  // exact for |x| < 2^16
    const bool odd = (whole & 1) != 0;
    if (fraction > 0.5 || (fraction == 0.5 && odd)) {
        ++whole;
    } else if (fraction < -0.5 || (fraction == -0.5 && odd)) {
        --whole;
    }
    if (whole < -32768 || whole > 32767) {
        return {0, FatalError::overflow};
    }
    return {static_cast<std::int16_t>(whole), FatalError::none};
}

}  // namespace linegate
