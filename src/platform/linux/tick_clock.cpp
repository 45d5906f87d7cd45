#include "platform/linux/tick_clock.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/linux/terminal_display.h"

namespace linegate::linux_platform {
namespace {

// 18.2065 ticks a second is 182065 ticks in 10^4 seconds.
constexpr std::uint64_t TICKS_PER_10K_SECONDS = 182065;
constexpr std::uint64_t NS_PER_SECOND = 1'000'000'000;
constexpr std::uint64_t NS_PER_10K_SECONDS = 10'000 * NS_PER_SECOND;

timespec to_timespec(std::uint64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / NS_PER_SECOND);
    t.tv_nsec = static_cast<long>(ns % NS_PER_SECOND);
    return t;
}

}  // namespace

TickClock::TickClock(int key_fd, bool watch_keys, TerminalDisplay* display)
    : key_fd_(key_fd), watch_keys_(watch_keys), display_(display) {
    clock_gettime(CLOCK_MONOTONIC, &start_);
}

std::uint32_t TickClock::ticks_at(std::uint64_t ns) {
    // floor(ns * 182065 / 10^13), split so that nothing overflows.
    const std::uint64_t seconds = ns / NS_PER_SECOND;
    const std::uint64_t rest = ns % NS_PER_SECOND;
    const std::uint64_t ten_thousandths =
        seconds * TICKS_PER_10K_SECONDS + rest * TICKS_PER_10K_SECONDS / NS_PER_SECOND;
    return static_cast<std::uint32_t>(ten_thousandths / 10'000);
}

std::uint64_t TickClock::nanoseconds_at(std::uint32_t tick) {
    // ceil(tick * 10^13 / 182065): the first nanosecond at which the tick has come.
    const std::uint64_t whole = tick / TICKS_PER_10K_SECONDS;
    const std::uint64_t part = tick % TICKS_PER_10K_SECONDS;
    return whole * NS_PER_10K_SECONDS +
           (part * NS_PER_10K_SECONDS + TICKS_PER_10K_SECONDS - 1) / TICKS_PER_10K_SECONDS;
}

std::uint64_t TickClock::elapsed_ns() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t ns = (static_cast<std::int64_t>(now.tv_sec) - start_.tv_sec) *
                                static_cast<std::int64_t>(NS_PER_SECOND) +
                            (now.tv_nsec - start_.tv_nsec);
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

std::uint32_t TickClock::ticks() {
    return ticks_at(elapsed_ns());
}

int TickClock::bytes_waiting() const {
    int count = 0;
    if (ioctl(key_fd_, FIONREAD, &count) != 0) {
        return -1;
    }
    return count;
}

bool TickClock::sleep_until(std::uint32_t until, bool forever) {
    const std::uint64_t deadline = nanoseconds_at(until);
    // Bytes already waiting are not a new key press: while there are some, poll would
    // say "readable" at once, so the sleep goes in short slices and ends when more
    // bytes have come than there were at the start.
    int waiting = watch_keys_ ? bytes_waiting() : -1;
    for (;;) {
        std::uint64_t left = 0;
        if (!forever) {
            const std::uint64_t now = elapsed_ns();
            if (now >= deadline) {
                return false;
            }
            left = deadline - now;
        }
        pollfd p{key_fd_, POLLIN, 0};
        const bool sliced = watch_keys_ && waiting > 0;
        if (sliced && (forever || left > static_cast<std::uint64_t>(WAITING_INPUT_SLICE_NS))) {
            left = WAITING_INPUT_SLICE_NS;
        }
        const timespec timeout = to_timespec(left);
        const bool limited = !forever || sliced;
        const int n = ppoll(watch_keys_ && !sliced ? &p : nullptr, watch_keys_ && !sliced ? 1 : 0,
                            limited ? &timeout : nullptr, nullptr);
        if (n < 0 && errno == EINTR) {
            if (display_ != nullptr) {
                display_->flush();
            }
            continue;
        }
        if (!watch_keys_) {
            continue;
        }
        if (!sliced) {
            if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                // The terminal has gone away: no key can end this sleep any more. A
                // hung-up terminal also reads as readable, but that is not a key.
                watch_keys_ = false;
                continue;
            }
            if (n > 0 && (p.revents & POLLIN)) {
                return true;
            }
            continue;
        }
        const int now_waiting = bytes_waiting();
        if (now_waiting > waiting) {
            return true;
        }
        // Someone else took input: count from what is left.
        waiting = now_waiting;
    }
}

}  // namespace linegate::linux_platform
