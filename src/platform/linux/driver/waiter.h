// The clock and the poll that the drivers wait with, behind one small
// interface so that tests can put a fake one in: every wait on a device or a
// socket sleeps in the kernel until its deadline. And the bound of one wait.
#pragma once

#include <poll.h>

#include <cstdint>

namespace linegate::linux_platform {

class Waiter {
  public:
    virtual ~Waiter() = default;
    // Milliseconds on a clock that never goes back.
    virtual std::uint64_t now_ms() = 0;
    // As poll(2); with no descriptors, a sleep of `timeout_ms` that a signal
    // cuts short.
    virtual int poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
};

// CLOCK_MONOTONIC and poll(2).
Waiter& system_waiter();

// The milliseconds from `now` to `deadline` as a poll timeout: 0 when the
// deadline has come, at most a minute.
int remaining_ms(std::uint64_t now, std::uint64_t deadline);

}  // namespace linegate::linux_platform
