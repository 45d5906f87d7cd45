// text_to_number and round_to_int16: the forms of a number, its type suffixes,
// the limits, and the decimal conversion against the standard library's.
#include "app/number_reader.h"
#include "support/describe_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace linegate {
namespace {

using fakes::describe;

struct NumberCase {
    std::string text;
    double value;
    FatalError error;
};

bool within_one_unit(double a, double b) {
    return a == b || a == std::nextafter(b, std::numeric_limits<double>::infinity()) ||
           a == std::nextafter(b, -std::numeric_limits<double>::infinity());
}

void expect_cases(const std::vector<NumberCase>& cases) {
    for (const NumberCase& c : cases) {
        const NumberResult result = text_to_number(c.text);
        EXPECT_EQ(result.error, c.error) << describe(c.text);
        if (c.error == FatalError::none) {
            EXPECT_EQ(result.value, c.value) << describe(c.text);
            if (c.value == 0.0) {
                EXPECT_EQ(std::signbit(result.value), std::signbit(c.value))
                    << describe(c.text) << " has the wrong sign of zero";
            }
        }
    }
}

constexpr FatalError OK = FatalError::none;
constexpr FatalError OVERFLOW_ERROR = FatalError::overflow;
constexpr FatalError MISMATCH = FatalError::type_mismatch;

TEST(TextToNumber, AmpersandForms) {
    expect_cases({
        {"&HFFFF", -1, OK},  // upper 16 bits zero: signed 16-bit
        {"&H8000", -32768, OK},
        {"&H7FFF", 32767, OK},
        {"&H10000", 65536, OK},  // upper bits set: signed 32-bit
        {"&HFFFFFFFF", -1, OK},
        {"&H80000000", -2147483648.0, OK},
        {"&hff", 255, OK},  // letter and digits in either case
        {"&HaB", 171, OK},
        {"&O17", 15, OK},
        {"&o17", 15, OK},
        {"&17", 15, OK},  // plain "&": octal digits start at once
        {"&18", 1, OK},   // 8 is no octal digit
        {"&-10", -8, OK},
        {"&H-1", -1, OK},  // 0xFFFFFFFF read as signed 32-bit
        {"&H+10", 16, OK},
        {"&H", 0, OK},
        {"&H-", 0, OK},  // a sign without digits
        {"&", 0, OK},
        {"&H 1", 0, OK},  // nothing is skipped after the prefix
        {"& 17", 0, OK},
        {"&H--1", 0, OK},  // only one sign
        {"&HG", 0, OK},
        {" \t\n&H3", 3, OK},  // the usual skip before the prefix
        {"&H1F2X", 498, OK},
        // Digits that need more than 32 bits end before the one that carries beyond.
        {"&H100000000", 268435456, OK},
        {"&HFFFFFFFFF", -1, OK},
        {"&O37777777777", -1, OK},
        {"&O40000000000", 536870912, OK},  // 2^32 needs 33 bits: ends at the last 0
    });
}

TEST(TextToNumber, DecimalForm) {
    expect_cases({
        {"3", 3, OK},
        {"-1", -1, OK},
        {"+.5", 0.5, OK},
        {"- 3", -3, OK},
        {" 1 2 . 5 ", 12.5, OK},   // blanks ignored everywhere
        {"1\r2\t3\n4", 1234, OK},  // also CR, tab, LF
        {"\r\n 7", 7, OK},
        {"1.2.3", 1.2, OK},  // a second point ends the number
        {"3-4", 3, OK},      // a sign without a letter starts no exponent
        {"+-3", 0, OK},
        {"", 0, OK},
        {"X", 0, OK},
        {"-", 0, OK},
        {".", 0, OK},
        {"-0", 0.0, OK},  // all zeros: +0 whatever the sign
        {"-0.000", 0.0, OK},
        {"-0E5", 0.0, OK},
        {"0E99999", 0.0, OK},
        {"00012", 12, OK},
        {"0.015", 0.015, OK},
    });
}

TEST(TextToNumber, Exponents) {
    expect_cases({
        {"3 E 1", 30, OK},
        {"1D2", 100, OK},
        {"1d2", 100, OK},
        {"1e2", 100, OK},
        {"25E-1", 2.5, OK},
        {"1E+ 3", 1000, OK},
        {"2E", 2, OK},  // letter without digits: exponent 0
        {"2E-", 2, OK},
        {"8EX", 8, OK},
        {"1E308", 1e308, OK},
        {"1.7976931348623157E308", std::numeric_limits<double>::max(), OK},
        {"1.8E308", 0, OVERFLOW_ERROR},
        {"-1.8E308", 0, OVERFLOW_ERROR},
        {"1E400", 0, OVERFLOW_ERROR},
        {"1E-400", 0.0, OK},  // too small: nearest double, no error
        {"-1E-400", -0.0, OK},
        {"4.9E-324", std::numeric_limits<double>::denorm_min(), OK},
        {"2.2250738585072014E-308", std::numeric_limits<double>::min(), OK},
        // The written exponent saturates instead of wrapping around.
        {"1E99999999999999999999", 0, OVERFLOW_ERROR},
        {"1E-99999999999999999999", 0.0, OK},
        {"1E4294967297", 0, OVERFLOW_ERROR},
        {"1" + std::string(240, '0') + "E-32767", 0.0, OK},
    });
}

TEST(TextToNumber, OnlyNineteenSignificantDigitsEnter) {
    expect_cases({
        // 2^53 + 1 lies halfway between two doubles: the 20th digit would round it up,
        // but it is dropped and the tie goes to even.
        {"9007199254740993.0001", 9007199254740992.0, OK},
        {"9007199254740993.001", 9007199254740994.0, OK},  // 19 digits: above halfway
        // Leading zeros are not significant, before or after the point.
        {"00000000009007199254740993.0001", 9007199254740992.0, OK},
        {"0.000000000009007199254740993", 9.007199254740993e-12, OK},
        // Further integer digits still multiply by ten: 1234567890123456789 * 10^6.
        {"1234567890123456789999999", 1234567890123456789e6, OK},
        {"12345678901234567899.99", 1234567890123456789e1, OK},
        // One rounding only: here a long double step followed by a second rounding
        // to double would end one unit off.
        {"6335221475813757497E-18", 6.335221475813757497, OK},
        {"2180214037157594397E10", 2180214037157594397e10, OK},
    });
}

TEST(TextToNumber, TypeSuffixes) {
    expect_cases({
        {"1.5#", 1.5, OK},
        {"2.5!", 2.5, OK},
        {"1E300#", 1e300, OK},
        // "%": digits only, within 16 bits; or no number at all.
        {"3%", 3, OK},
        {"3 %", 3, OK},  // after ignored blanks
        {"+5%", 5, OK},
        {"-32768%", -32768, OK},
        {"32767%", 32767, OK},
        {"32768%", 0, MISMATCH},
        {"-32769%", 0, MISMATCH},
        {"40000%", 0, MISMATCH},
        {"3.0%", 0, MISMATCH},  // a point
        {"3.5%", 0, MISMATCH},
        {"3E0%", 0, MISMATCH},  // an exponent letter
        {"3E%", 0, MISMATCH},
        {"%", 0, OK},
        {"-%", 0, OK},
        // "&": the same with 32 bits.
        {"2147483647&", 2147483647, OK},
        {"-2147483648&", -2147483648.0, OK},
        {"2147483648&", 0, MISMATCH},
        {"1.5&", 0, MISMATCH},
        {"5 &", 5, OK},
        // "@": no exponent letter, at most four digits after the point, fits after * 10000.
        {"1.2345@", 1.2345, OK},
        {"1.23456@", 0, MISMATCH},
        {"1.00000@", 0, MISMATCH},
        {"1E2@", 0, MISMATCH},
        {"922337203685477@", 922337203685477.0, OK},
        {"922337203685478@", 0, MISMATCH},
        {"-922337203685478@", 0, MISMATCH},
        {"@", 0, OK},
        // A number too large for a double is reported before its suffix.
        {"1E400%", 0, OVERFLOW_ERROR},
        // Any other character ends the number; what follows it does not count.
        {"3Z%", 3, OK},
        {"3,5%", 3, OK},
        // &-forms: "%" and "&" judge the signed digits before the 16-bit reading.
        {"&HFFFF%", 0, MISMATCH},
        {"&H7FFF%", 32767, OK},
        {"&H8000%", 0, MISMATCH},
        {"&H-8000%", -32768, OK},
        {"&HFFFF&", -1, OK},
        {"&HFFFFFFFF&", 0, MISMATCH},
        {"&H-80000000&", -2147483648.0, OK},
        {"&H%", 0, OK},
        {"&HFFFFFFFF@", -1, OK},
        {"&H1#", 1, OK},
        {"&H1 %", 1, OK},  // no blank is skipped before the suffix here
    });
}

TEST(TextToNumber, ExaminesAtMost255Characters) {
    const std::string blanks253(253, ' ');
    const std::string blanks254(254, ' ');
    expect_cases({
        {"1" + blanks253 + "2", 12, OK},  // the 2 is the 255th character
        {"1" + blanks254 + "2", 1, OK},
        {"3" + blanks253 + "%", 3, OK},
        {"3.5" + blanks254 + "%", 3.5, OK},           // the suffix lies beyond the limit
        {std::string(300, ' ') + "7", 7, OK},         // the skipped start does not count
        {"&H" + std::string(254, '0') + "1", 1, OK},  // counted after the prefix
        {"&H" + std::string(255, '0') + "1", 0, OK},
    });
    // 256 ones: the value of 255 of them, 1.11...e254.
    const NumberResult ones = text_to_number(std::string(256, '1'));
    EXPECT_EQ(ones.error, OK);
    EXPECT_TRUE(within_one_unit(ones.value, 1111111111111111111e236)) << ones.value;
}

struct RoundCase {
    double x;
    std::int16_t value;
    FatalError error;
};

TEST(RoundToInt16, HalfwayGoesToEvenAndBoundsAreTestedAfterRounding) {
    const RoundCase cases[] = {
        {0.5, 0, OK},
        {1.5, 2, OK},
        {2.5, 2, OK},
        {3.5, 4, OK},
        {-2.5, -2, OK},
        {-3.5, -4, OK},
        {0.49999999999999994, 0, OK},
        {2.5000000000000004, 3, OK},
        {-0.4, 0, OK},
        {-0.0, 0, OK},
        {7.0, 7, OK},
        {32766.5, 32766, OK},
        {32767.4, 32767, OK},
        {32767.5, 0, OVERFLOW_ERROR},
        {32768.0, 0, OVERFLOW_ERROR},
        {-32768.5, -32768, OK},
        {-32767.5, -32768, OK},
        {-32768.6, 0, OVERFLOW_ERROR},
        {65536.0, 0, OVERFLOW_ERROR},
        {1e300, 0, OVERFLOW_ERROR},
        {-1e300, 0, OVERFLOW_ERROR},
        {std::numeric_limits<double>::infinity(), 0, OVERFLOW_ERROR},
        {std::numeric_limits<double>::quiet_NaN(), 0, OVERFLOW_ERROR},
    };
    for (const RoundCase& c : cases) {
        const Int16Result result = round_to_int16(c.x);
        EXPECT_EQ(result.error, c.error) << c.x;
        if (c.error == OK) {
            EXPECT_EQ(result.value, c.value) << c.x;
        }
    }
}

// ---- Against the standard library's conversion ------------------------------------------------

struct Generated {
    std::string text;       // as the command line might write it
    std::string reference;  // the same number for std::from_chars
    bool exact;             // at most 19 digits scaled by at most 10^27: must match exactly
};

// Random decimal texts from a fixed seed: 1 to 25 digits, a point somewhere or
// nowhere, an optional sign and exponent.
class TextGenerator {
  public:
    explicit TextGenerator(std::uint64_t seed) : random_(seed) {}

    Generated next(int max_digits, int min_exponent, int max_exponent) {
        const int digits = between(1, max_digits);
        std::string mantissa;
        for (int i = 0; i < digits; ++i) {
            mantissa += static_cast<char>('0' + between(0, 9));
        }
        const int point = between(0, digits + 1);  // digits + 1: no point
        int fraction_digits = 0;
        if (point <= digits) {
            fraction_digits = digits - point;
            mantissa.insert(static_cast<std::size_t>(point), ".");
        }
        const bool has_exponent = between(0, 2) > 0;
        const int exponent = has_exponent ? between(min_exponent, max_exponent) : 0;
        const int sign = between(0, 2);

        Generated g;
        g.reference = (sign == 1 ? "-" : "") + mantissa;
        g.text = (sign == 1 ? "-" : sign == 2 ? "+" : "") + mantissa;
        if (has_exponent) {
            const char letters[] = {'E', 'e', 'D', 'd'};
            g.text += letters[between(0, 3)] + std::to_string(exponent);
            g.reference += "e" + std::to_string(exponent);
        }
        const int scale = exponent - fraction_digits;
        g.exact = digits <= 19 && scale >= -27 && scale <= 27;
        return g;
    }

  private:
    int between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    std::mt19937_64 random_;
};

struct Reference {
    double value = 0.0;
    bool out_of_range = false;
};

Reference reference_value(const std::string& text) {
    Reference r;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), r.value);
    EXPECT_EQ(end, text.data() + text.size()) << text;
    r.out_of_range = ec == std::errc::result_out_of_range;
    return r;
}

void compare_port_numbers(const Generated& g, double mine, double reference) {
    const Int16Result a = round_to_int16(mine);
    const Int16Result b = round_to_int16(reference);
    EXPECT_EQ(a.error, b.error) << g.text;
    EXPECT_EQ(a.value, b.value) << g.text;
}

TEST(TextToNumberAgainstFromChars, ExactWhereTheScalingIsExactAndCloseElsewhere) {
    TextGenerator generator(20240607);
    int exact_cases = 0;
    for (int i = 0; i < 6000; ++i) {
        const Generated g = generator.next(25, -40, 40);
        const NumberResult mine = text_to_number(g.text);
        const Reference reference = reference_value(g.reference);
        ASSERT_FALSE(reference.out_of_range) << g.reference;
        ASSERT_EQ(mine.error, OK) << g.text;
        if (g.exact) {
            ++exact_cases;
            ASSERT_EQ(mine.value, reference.value) << g.text;
        } else {
            ASSERT_TRUE(within_one_unit(mine.value, reference.value))
                << g.text << ": " << mine.value << " against " << reference.value;
        }
        compare_port_numbers(g, mine.value, reference.value);
    }
    EXPECT_GT(exact_cases, 2000);  // the strict half of the test really ran
}

TEST(TextToNumberAgainstFromChars, NearTheEndsOfTheDoubleRange) {
    TextGenerator generator(77);
    int overflows = 0;
    int underflows = 0;
    for (int i = 0; i < 4000; ++i) {
        const Generated g = generator.next(20, -345, 310);
        const NumberResult mine = text_to_number(g.text);
        const Reference reference = reference_value(g.reference);
        if (reference.out_of_range) {
            // Too large, or too small to be anything but zero.
            if (mine.error == OVERFLOW_ERROR) {
                ++overflows;
                EXPECT_GT(std::fabs(std::strtold(g.reference.c_str(), nullptr)), 1.0L) << g.text;
            } else {
                ++underflows;
                ASSERT_EQ(mine.error, OK) << g.text;
                EXPECT_EQ(mine.value, 0.0) << g.text;
            }
            continue;
        }
        ASSERT_EQ(mine.error, OK) << g.text;
        ASSERT_TRUE(within_one_unit(mine.value, reference.value))
            << g.text << ": " << mine.value << " against " << reference.value;
    }
    EXPECT_GT(overflows, 0);
    EXPECT_GT(underflows, 0);
}

TEST(TextToNumberAgainstFromChars, PortNumbersAgreeAroundTheSixteenBitRange) {
    // Short numbers near the edges of the port number range, many of them
    // exactly halfway between two integers.
    std::mt19937_64 random(4711);
    for (int i = 0; i < 6000; ++i) {
        const int whole = std::uniform_int_distribution<int>(-33000, 33000)(random);
        const int kind = std::uniform_int_distribution<int>(0, 3)(random);
        std::string fraction;
        if (kind == 0) {
            fraction = ".5";
        } else if (kind == 1) {
            fraction = "." + std::to_string(std::uniform_int_distribution<int>(0, 9999)(random));
        } else if (kind == 2) {
            // Just below halfway, in digits beyond the nineteenth.
            fraction = ".49999999999999999997";
        }
        const std::string text = std::to_string(whole) + fraction;
        const NumberResult mine = text_to_number(text);
        const Reference reference = reference_value(text);
        ASSERT_EQ(mine.error, OK) << text;
        compare_port_numbers({text, text, false}, mine.value, reference.value);
    }
    for (const std::string text :
         {"32767.5", "32767.49999", "-32768.5", "-32768.50001", "0.5", "-0.5", "1.5", "65535.5"}) {
        const NumberResult mine = text_to_number(text);
        compare_port_numbers({text, text, false}, mine.value, reference_value(text).value);
    }
}

// ---- Against a correctly rounded conversion, with blanks inside ---------------------------------

namespace with_blanks {

struct Written {
    std::string text;   // as the command line might write it: blanks anywhere inside
    std::string plain;  // the same number without blanks, for strtod
};

// Random decimal numbers with at most 19 significant digits (leading zeros do
// not count), at least one of them nonzero, anywhere in the double range and
// a little beyond it; blanks, tabs, line feeds and carriage returns between
// any two characters, letters in either case, and sometimes a "#" or "!".
class BlankedTextGenerator {
  public:
    explicit BlankedTextGenerator(std::uint64_t seed) : random_(seed) {}

    Written next() {
        std::vector<std::string> pieces;  // blanks may go between any two of these
        std::string plain;
        const int sign = between(0, 2);
        if (sign > 0) {
            pieces.push_back(sign == 1 ? "-" : "+");
            plain += pieces.back();
        }
        std::string digits(static_cast<std::size_t>(between(0, 3)), '0');  // leading zeros
        digits += static_cast<char>('1' + between(0, 8));
        const int significant = between(1, 19);
        for (int i = 1; i < significant; ++i) {
            digits += static_cast<char>('0' + between(0, 9));
        }
        const int point = between(0, static_cast<int>(digits.size()) + 1);  // past the end: none
        if (point <= static_cast<int>(digits.size())) {
            digits.insert(static_cast<std::size_t>(point), ".");
        }
        for (char c : digits) {
            pieces.emplace_back(1, c);
        }
        plain += digits;
        if (between(0, 5) > 0) {
            const char letters[] = {'E', 'e', 'D', 'd'};
            pieces.emplace_back(1, letters[between(0, 3)]);
            const int exponent = between(-360, 330);
            const int exponent_sign = exponent < 0 ? 1 : between(0, 1) * 2;  // '-', none, '+'
            if (exponent_sign > 0) {
                pieces.push_back(exponent_sign == 1 ? "-" : "+");
            }
            std::string written(static_cast<std::size_t>(between(0, 2)), '0');
            written += std::to_string(exponent < 0 ? -exponent : exponent);
            for (char c : written) {
                pieces.emplace_back(1, c);
            }
            plain += "e" + std::to_string(exponent);
        }
        const int suffix = between(0, 5);
        if (suffix < 2) {
            pieces.push_back(suffix == 0 ? "#" : "!");
        }

        Written w;
        w.plain = plain;
        for (const std::string& piece : pieces) {
            w.text += blanks();
            w.text += piece;
        }
        w.text += blanks();
        return w;
    }

  private:
    int between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    std::string blanks() {
        static constexpr char IGNORED[] = {' ', '\t', '\n', '\r'};
        std::string b;
        if (between(0, 3) == 0) {
            for (int n = between(1, 2); n > 0; --n) {
                b += IGNORED[between(0, 3)];
            }
        }
        return b;
    }
    std::mt19937_64 random_;
};

TEST(TextToNumberAgainstStrtod, BlanksInsideChangeNothingAndEveryValueIsTheNearestDouble) {
    BlankedTextGenerator generator(19700101);
    int overflows = 0;
    int beyond_exact_powers = 0;
    for (int i = 0; i < 5000; ++i) {
        const Written w = generator.next();
        // The C library's conversion rounds correctly; the "C" locale reads the point.
        const double reference = std::strtod(w.plain.c_str(), nullptr);
        const NumberResult mine = text_to_number(w.text);
        if (std::isinf(reference)) {
            ++overflows;
            ASSERT_EQ(mine.error, OVERFLOW_ERROR) << describe(w.text) << " is " << w.plain;
            continue;
        }
        ASSERT_EQ(mine.error, OK) << describe(w.text) << " is " << w.plain;
        ASSERT_EQ(mine.value, reference) << describe(w.text) << " is " << w.plain << ": "
                                         << mine.value << " against " << reference;
        ASSERT_EQ(std::signbit(mine.value), std::signbit(reference)) << describe(w.text);
        const double magnitude = std::fabs(reference);
        if (magnitude > 1e45 || (magnitude < 1e-45 && magnitude > 0)) {
            ++beyond_exact_powers;
        }
    }
    // The table reached the ends of the range and the powers that long double cannot hold.
    EXPECT_GT(overflows, 50);
    EXPECT_GT(beyond_exact_powers, 2500);
}

}  // namespace with_blanks

TEST(TextToNumber, NearestDoubleAlsoForPowersOfTenBeyondExactOnes) {
    // Short numbers whose last bit an estimate in long double gets wrong.
    expect_cases({
        {"2E126", 2e126, OK},
        {"8 0E125", 8e126, OK},
        {"7E289", 7e289, OK},
        {"885388E214", 885388e214, OK},
        {"1766395E-153", 1766395e-153, OK},
        {"49769306867607E-216", 49769306867607e-216, OK},
        {"9964889692D-103", 9964889692e-103, OK},
        // Around the largest double: its halfway point to the next power of two rounds up.
        {"17976931348623158E292", std::numeric_limits<double>::max(), OK},
        {"1797693134862315807E290", std::numeric_limits<double>::max(), OK},
        {"1797693134862315808E290", 0, OVERFLOW_ERROR},
        // Around the smallest subnormal: half of it rounds to even, that is to zero.
        {"2.4703282292062327E-324", 0.0, OK},
        {"2.4703282292062328E-324", std::numeric_limits<double>::denorm_min(), OK},
        {"-2.4703282292062328E-324", -std::numeric_limits<double>::denorm_min(), OK},
    });
}

}  // namespace
}  // namespace linegate
