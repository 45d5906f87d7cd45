#include "platform/linux/host/tick_clock.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "platform/linux/process/job_control.h"
#include "platform/linux/terminal/terminal_display.h"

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
    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
}

TickClock::~TickClock() {
    if (timer_fd_ >= 0) {
        close(timer_fd_);
    }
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

int TickClock::wait(pollfd* key, bool timed, std::uint64_t wake_ns, const sigset_t* mask) {
    if (!timed) {
        return ppoll(key, key != nullptr ? 1 : 0, nullptr, mask);
    }
    if (timer_fd_ < 0) {
        const std::uint64_t now = elapsed_ns();
        const timespec timeout = to_timespec(wake_ns > now ? wake_ns - now : 0);
        return ppoll(key, key != nullptr ? 1 : 0, &timeout, mask);
    }
    // The timer is armed for the absolute moment, so a wait that a signal cut short
    // and began again still ends on time.
    const std::uint64_t at = static_cast<std::uint64_t>(start_.tv_sec) * NS_PER_SECOND +
                             static_cast<std::uint64_t>(start_.tv_nsec) + wake_ns;
    itimerspec setting{};
    setting.it_value = to_timespec(at);
    if (at == 0) {
        setting.it_value.tv_nsec = 1;  // zero would disarm the timer
    }
    timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &setting, nullptr);
    pollfd fds[2] = {{timer_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
    if (key != nullptr) {
        fds[1] = *key;
    }
    const int n = ppoll(fds, key != nullptr ? 2 : 1, nullptr, mask);
    if (n > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t expirations = 0;
        const ssize_t got = read(timer_fd_, &expirations, sizeof expirations);
        static_cast<void>(got);
    }
    if (key != nullptr) {
        key->revents = fds[1].revents;
    }
    // Only a key counts as an event to the caller; the timer's expiry is a time-out.
    return n > 0 && key != nullptr && key->revents != 0 ? 1 : (n < 0 ? -1 : 0);
}

bool TickClock::sleep_until(std::uint32_t until, bool forever) {
    const std::uint64_t deadline = nanoseconds_at(until);
    // Bytes already waiting are not a new key press: while there are some, poll would
    // say "readable" at once, so the sleep goes in short slices and ends when more
    // bytes have come than there were at the start.
    int waiting = watch_keys_ ? bytes_waiting() : -1;
    bool keys_were_watched = true;
    for (;;) {
        // A continue between this look at the terminal and the wait below is held
        // off until the wait has begun. In the background keys are not watched:
        // they are the shell's.
        std::optional<ContinueHeld> hold;
        hold.emplace();
        const bool watch_keys = watch_keys_ && terminal_held();
        if (watch_keys && !keys_were_watched) {
            // Back in the foreground: what the shell left unread is no new key.
            waiting = bytes_waiting();
        }
        keys_were_watched = watch_keys;
        std::uint64_t now = 0;
        if (!forever) {
            now = elapsed_ns();
            if (now >= deadline) {
                return false;
            }
        }
        pollfd p{key_fd_, POLLIN, 0};
        const bool sliced = watch_keys && waiting > 0;
        std::uint64_t wake = deadline;
        if (sliced) {
            if (forever) {
                now = elapsed_ns();
            }
            const std::uint64_t slice_end =
                now + static_cast<std::uint64_t>(WAITING_INPUT_SLICE_NS);
            if (forever || slice_end < deadline) {
                wake = slice_end;
            }
        }
        const bool limited = !forever || sliced;
        const int n =
            wait(watch_keys && !sliced ? &p : nullptr, limited, wake, hold->during_wait());
        const int wait_error = errno;
        // A continue held off until now is handled here, before the screen is drawn.
        hold.reset();
        if (n < 0 && wait_error == EINTR) {
            if (display_ != nullptr) {
                display_->flush();
            }
            continue;
        }
        if (!watch_keys) {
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
