// The mantissa is scaled by a power of ten in long double arithmetic (64-bit
// mantissa), which gives a double at most a step or two from the right one.
// Exact integer comparisons with the halfway points around that double then
// make it the nearest double to the exact value, halfway cases going to the
// even one. Nothing here touches the C library or the locale.
#include "app/nearest_double.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "app/big_natural.h"

namespace linegate {

namespace {

static_assert(std::numeric_limits<long double>::digits >= 64,
              "the 19-digit mantissa must be exact in long double");

// The estimate is never more than this many doubles away from the nearest one.
constexpr int MAX_CORRECTION_STEPS = 8;
// A nonzero mantissa (at least 1) times 10^309 is beyond the largest double.
constexpr std::int32_t FIRST_OVERFLOWING_POWER = 309;
// A mantissa below 10^19 times 10^-351 is below half the smallest double.
constexpr std::int32_t LAST_USEFUL_NEGATIVE_POWER = -350;

// 10^n for 0 <= n <= 350, by squaring: a close estimate (exact up to 10^27).
long double power_of_ten(int n) {
    long double result = 1.0L;
    long double square = 10.0L;
    while (n > 0) {
        if ((n & 1) != 0) {
            result *= square;
        }
        n >>= 1;
        if (n > 0) {
            square *= square;
        }
    }
    return result;
}

constexpr int DOUBLE_MANTISSA_BITS = 52;    // stored bits, the leading 1 not counted
constexpr int DOUBLE_EXPONENT_BIAS = 1075;  // of the integer mantissa: 2^-1074 is the smallest step
constexpr std::uint64_t MANTISSA_MASK = (std::uint64_t{1} << DOUBLE_MANTISSA_BITS) - 1;

// A nonnegative finite double as integer * 2^exponent, integer below 2^53: the
// step to the next double up is then exactly 2^exponent.
struct BinaryForm {
    std::uint64_t integer;
    int exponent;
};

BinaryForm binary_form(double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const auto biased = static_cast<int>(bits >> DOUBLE_MANTISSA_BITS);
    const std::uint64_t fraction = bits & MANTISSA_MASK;
    if (biased == 0) {
        return {fraction, 1 - DOUBLE_EXPONENT_BIAS};  // zero and the subnormals
    }
    return {fraction | (std::uint64_t{1} << DOUBLE_MANTISSA_BITS), biased - DOUBLE_EXPONENT_BIAS};
}

// The next double up or down from a nonnegative finite x (down only from x > 0).
double step_up(double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    ++bits;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}
double step_down(double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    --bits;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

// mantissa * 10^exponent against the point halfway between x and the next double
// up, exactly: -1 below, 0 on it, 1 above. Both sides are scaled to integers.
int compare_with_halfway_above(std::uint64_t mantissa, std::int32_t exponent, double x) {
    const BinaryForm form = binary_form(x);
    BigNatural value(mantissa);
    BigNatural halfway(2 * form.integer + 1);  // times 2^(form.exponent - 1)
    if (exponent >= 0) {
        value.multiply_by_power_of_ten(exponent);
    } else {
        halfway.multiply_by_power_of_ten(-exponent);
    }
    const int binary_exponent = form.exponent - 1;
    if (binary_exponent >= 0) {
        halfway.multiply_by_power_of_two(binary_exponent);
    } else {
        value.multiply_by_power_of_two(-binary_exponent);
    }
    return compare(value, halfway);
}

bool is_odd(double x) {
    return (binary_form(x).integer & 1) != 0;
}

}  // namespace

// mantissa * 10^exponent rounded to the nearest double (halfway to the even one),
// for a mantissa of 1 to 19 digits. The long double estimate lies within a few
// units of the exact value, so its double is at most a step or two off; exact
// comparisons with the halfway points next to it settle the last bit.
Magnitude scale_mantissa(std::uint64_t mantissa, std::int32_t exponent) {
    if (exponent >= FIRST_OVERFLOWING_POWER) {
        return {0.0, true};
    }
    if (exponent < LAST_USEFUL_NEGATIVE_POWER) {
        return {0.0, false};
    }
    const long double m = static_cast<long double>(mantissa);
    const long double power = power_of_ten(exponent < 0 ? -exponent : exponent);
    double x = static_cast<double>(exponent >= 0 ? m * power : m / power);
    constexpr double LARGEST = std::numeric_limits<double>::max();
    if (x > LARGEST) {
        x = LARGEST;  // the comparison below decides whether the value rounds beyond it
    }
    for (int step = 0; step < MAX_CORRECTION_STEPS; ++step) {
        const int above = compare_with_halfway_above(mantissa, exponent, x);
        if (above > 0 || (above == 0 && is_odd(x))) {
            if (x == LARGEST) {
                return {0.0, true};  // rounds to infinity
            }
            x = step_up(x);
            continue;
        }
        if (x > 0.0) {
            const double below = step_down(x);
            const int at_below = compare_with_halfway_above(mantissa, exponent, below);
            if (at_below < 0 || (at_below == 0 && is_odd(x))) {
                x = below;
                continue;
            }
        }
        break;
    }
    return {x, false};
}

}  // namespace linegate
