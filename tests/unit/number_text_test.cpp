// Numbers as the trace and the lock files write them: upper-case hexadecimal
// with leading zeros, decimal with leading blanks, as printf's "%0*X" and
// "%*d" would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/linux/process/number_text.h"

namespace linegate::linux_platform {
namespace {

TEST(NumberText, HexadecimalAsPrintfWritesIt) {
    const struct {
        std::uint32_t value;
        int digits;
        const char* text;
    } cases[] = {
        {0, 0, "0"},
        {0, 2, "00"},
        {5, 2, "05"},
        {0xAB, 2, "AB"},
        {0x1954, 4, "1954"},
        {0x6108, 4, "6108"},
        {0x0F, 4, "000F"},
        {0x12345, 2, "12345"},
        {0xFFFFFFFFu, 4, "FFFFFFFF"},
        {0xDEADBEEF, 0, "DEADBEEF"},
        {0x10, 1, "10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_text(c.value, c.digits), c.text) << c.value << " in " << c.digits;
        char expected[32];
        (void)std::snprintf(expected, sizeof expected, "%0*X", c.digits, c.value);
        EXPECT_EQ(hex_text(c.value, c.digits), expected) << c.value << " in " << c.digits;
    }
}

TEST(NumberText, DecimalAsPrintfWritesIt) {
    const struct {
        std::int64_t value;
        int width;
        const char* text;
    } cases[] = {
        {0, 0, "0"},
        {42, 5, "   42"},
        {4194304, 10, "   4194304"},  // the largest pid Linux gives, in a lock file
        {1234567890, 10, "1234567890"},
        {12345678901, 10, "12345678901"},
        {-7, 4, "  -7"},
        {std::numeric_limits<std::int64_t>::min(), 1, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(padded_decimal(c.value, c.width), c.text) << c.value << " in " << c.width;
        char expected[32];
        (void)std::snprintf(expected, sizeof expected, "%*lld", c.width,
                            static_cast<long long>(c.value));
        EXPECT_EQ(padded_decimal(c.value, c.width), expected) << c.value << " in " << c.width;
    }
}

// A bound in whole seconds is said in seconds, any other in milliseconds.
TEST(NumberText, BoundInSecondsOrMilliseconds) {
    const struct {
        int ms;
        const char* text;
    } cases[] = {
        {500, "500 ms"}, {1000, "1 s"}, {3000, "3 s"}, {1500, "1500 ms"}, {0, "0 s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bound_text(c.ms), c.text) << c.ms;
    }
}

}  // namespace
}  // namespace linegate::linux_platform
