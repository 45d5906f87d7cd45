/*
 * Supplies the real clock and poll behind Waiter, and turns a deadline into a poll timeout.
 */
#include "platform/linux/driver/waiter.h"

#include <ctime>

namespace linegate::linux_platform {
namespace {

class SystemWaiter : public Waiter {
  public:
    std::uint64_t now_ms() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
               static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    }
    int poll(pollfd* fds, nfds_t count, int timeout_ms) override {
        return ::poll(fds, count, timeout_ms);
    }
};

}  // namespace

Waiter& system_waiter() {
    static SystemWaiter waiter;
    return waiter;
}

int remaining_ms(std::uint64_t now, std::uint64_t deadline) {
    // Tested before subtracting, as a deadline already past would wrap to a huge unsigned value.
    if (now >= deadline) {
        return 0;
    }
    const std::uint64_t left = deadline - now;
    // With 90,000 ms left this gives 60,000, so a longer wait takes several rounds.
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

}  // namespace linegate::linux_platform
