// BigNatural: exact products and comparisons at the sizes the number reader needs.
#include "app/big_natural.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace linegate {
namespace {

BigNatural power_of_ten(std::uint64_t factor, int n) {
    BigNatural x(factor);
    x.multiply_by_power_of_ten(n);
    return x;
}

BigNatural power_of_two(std::uint64_t factor, int n) {
    BigNatural x(factor);
    x.multiply_by_power_of_two(n);
    return x;
}

TEST(BigNatural, ComparesProductsOfPowersExactly) {
    struct Case {
        BigNatural a;
        BigNatural b;
        int expected;
    };
    // The two 19-digit factors ending in 908 and 907 lie just above and just below 2^1024 /
    // 10^290, so a comparison that rounded to a double would miss one of them. A zero stays equal
    // to zero after 500 doublings.
    const Case cases[] = {
        {power_of_ten(1, 0), BigNatural(1), 0},
        {power_of_ten(1, 19), BigNatural(10000000000000000000u), 0},
        // 10^27 = 5^27 * 2^27: the same number built two ways, word boundaries crossed.
        {power_of_ten(1, 27), power_of_two(7450580596923828125u, 27), 0},
        {power_of_ten(1, 27), power_of_two(7450580596923828124u, 27), 1},
        {power_of_ten(1, 27), power_of_two(7450580596923828126u, 27), -1},
        {power_of_two(1, 1024), power_of_ten(1797693134862315908u, 290), -1},
        {power_of_two(1, 1024), power_of_ten(1797693134862315907u, 290), 1},
        {power_of_two(0xFFFFFFFFu, 33), power_of_two(0x1FFFFFFFEu, 32), 0},
        {BigNatural(0), power_of_two(0, 500), 0},
        {BigNatural(0), BigNatural(1), -1},
    };
    // Swapping the operands must flip the sign, so each pair also tests the opposite branch; equal
    // pairs give 0 both ways.
    for (const Case& c : cases) {
        EXPECT_EQ(compare(c.a, c.b), c.expected);
        EXPECT_EQ(compare(c.b, c.a), -c.expected);
    }
}

TEST(BigNatural, HoldsTheLargestProductsOfTheNumberReaderAndNoMore) {
    // The factor 2^54 - 1 has 54 bits and 10^350 adds about 1163, hence some 1217 bits in all.
    const BigNatural tens = power_of_ten((std::uint64_t{1} << 54) - 1, 350);
    const BigNatural twos = power_of_two(~std::uint64_t{0}, 1075);
    EXPECT_FALSE(tens.truncated());
    EXPECT_FALSE(twos.truncated());
    EXPECT_EQ(compare(tens, twos), 1);  // about 2^1217 against 2^1139
    // The capacity is 44 words of 32 bits, 1408 bits. 2^1408 needs bit 1409 and is cut off, while
    // 2^1407 sets just the topmost bit and still fits.
    EXPECT_TRUE(power_of_two(1, 44 * 32).truncated());
    EXPECT_FALSE(power_of_two(1, 44 * 32 - 1).truncated());
    EXPECT_TRUE(power_of_ten(1, 424).truncated());  // 10^424 is above 2^1408
}

}  // namespace
}  // namespace linegate
