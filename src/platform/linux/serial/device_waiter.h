// The clock and the poll that the serial port waits with, behind one small
// interface so that tests can put a fake one in: every wait on the device
// sleeps in the kernel until its deadline.
#pragma once

#include <poll.h>

#include <cstdint>

namespace linegate::linux_platform {

class DeviceWaiter {
  public:
    virtual ~DeviceWaiter() = default;
    // Milliseconds on a clock that never goes back.
    virtual std::uint64_t now_ms() = 0;
    // As poll(2); with no descriptors, a sleep of `timeout_ms` that a signal
    // cuts short.
    virtual int poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
};

// CLOCK_MONOTONIC and poll(2).
DeviceWaiter& system_device_waiter();

}  // namespace linegate::linux_platform
