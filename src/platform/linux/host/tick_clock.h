// The PC timer on Linux: 18.2065 ticks a second counted on the monotonic clock
// from the moment the clock is made, and sleeps in the kernel that a key
// pressed on the terminal cuts short without taking the key. A sleep ends on a
// timer armed for its deadline: a poll time-out would be allowed to run late
// by a thousandth of its length (a millisecond on a one-second pause).
#pragma once

#include <signal.h>

#include <cstdint>

struct pollfd;

#include "console/clock.h"

namespace linegate::linux_platform {

class TerminalDisplay;

class TickClock : public Clock {
  public:
    // While bytes were already waiting when a sleep began, the sleep looks at the
    // terminal's input this often to see whether more have come.
    static constexpr long WAITING_INPUT_SLICE_NS = 10'000'000;

    // `key_fd` is the terminal whose key presses end a sleep; with `watch_keys` false
    // (standard input is not a terminal) sleeps end only by time. `display`, when given,
    // is drawn again when a size change interrupts a sleep.
    TickClock(int key_fd, bool watch_keys, TerminalDisplay* display = nullptr);
    ~TickClock() override;
    TickClock(const TickClock&) = delete;
    TickClock& operator=(const TickClock&) = delete;

    std::uint32_t ticks() override;
    bool sleep_until(std::uint32_t until, bool forever) override;

    // Tick arithmetic on nanoseconds since the start, exact for the whole 32-bit range.
    static std::uint32_t ticks_at(std::uint64_t nanoseconds);
    static std::uint64_t nanoseconds_at(std::uint32_t tick);

  private:
    std::uint64_t elapsed_ns() const;
    // Bytes waiting in the terminal's input, or -1 when that cannot be told.
    int bytes_waiting() const;
    // Waits for a key on `key` (when given), a signal, or the moment `wake_ns` after
    // the start (when `timed`), with the signal mask `mask` in place meanwhile; the
    // result of poll.
    int wait(pollfd* key, bool timed, std::uint64_t wake_ns, const sigset_t* mask);

    int key_fd_;
    bool watch_keys_;
    TerminalDisplay* display_;
    timespec start_{};
    int timer_fd_ = -1;  // -1: no timer to be had, sleeps use poll's time-out
};

}  // namespace linegate::linux_platform
