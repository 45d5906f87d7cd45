// Tick arithmetic of the Linux timer: 18.2065 ticks a second from a fixed
// phase, exact at every tick boundary over the whole 32-bit range.
#include "platform/linux/host/tick_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace linegate::linux_platform {
namespace {

TEST(TickClock, TickBoundariesAreExact) {
    const std::uint32_t ticks[] = {1,
                                   2,
                                   17,
                                   18,
                                   19,
                                   182064,
                                   182065,
                                   182066,
                                   3'641'300,
                                   100'000'007,
                                   (1u << 31) + 12345,
                                   4294967295u};
    for (std::uint32_t k : ticks) {
        const std::uint64_t ns = TickClock::nanoseconds_at(k);
        EXPECT_EQ(TickClock::ticks_at(ns), k) << k;
        EXPECT_EQ(TickClock::ticks_at(ns - 1), k - 1) << k;
    }
    EXPECT_EQ(TickClock::ticks_at(0), 0u);
}

TEST(TickClock, RateIs18Point2065PerSecond) {
    EXPECT_EQ(TickClock::nanoseconds_at(182065), 10'000'000'000'000ull);
    EXPECT_EQ(TickClock::ticks_at(1'000'000'000), 18u);
    EXPECT_EQ(TickClock::ticks_at(60'000'000'000), 1092u);  // 1092.39 ticks a minute
    // Tick 18, the end of a one-second pause that began right at a tick: 988.65 ms.
    EXPECT_EQ(TickClock::nanoseconds_at(18), 988'657'897u);
}

TEST(TickClock, SleepToATickAlreadyPastReturnsAtOnce) {
    TickClock clock(-1, false);
    EXPECT_FALSE(clock.sleep_until(0, false));
}

}  // namespace
}  // namespace linegate::linux_platform
