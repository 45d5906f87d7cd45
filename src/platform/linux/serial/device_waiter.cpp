/*
 * Reads the monotonic clock and calls poll(2) for the serial port's waits, through one stateless
 * object that all callers share.
 */
#include "platform/linux/serial/device_waiter.h"

#include <ctime>

namespace linegate::linux_platform {
namespace {

class SystemDeviceWaiter : public DeviceWaiter {
  public:
    std::uint64_t now_ms() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole milliseconds, rounded down: 2 s and 1999999 ns give 2001.
        return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
               static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    }
    int poll(pollfd* fds, nfds_t count, int timeout_ms) override {
        return ::poll(fds, count, timeout_ms);
    }
};

}  // namespace

DeviceWaiter& system_device_waiter() {
    static SystemDeviceWaiter waiter;
    return waiter;
}

}  // namespace linegate::linux_platform
