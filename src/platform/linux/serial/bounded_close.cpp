#include "platform/linux/serial/bounded_close.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace linegate::linux_platform {
namespace {

// SIGURG is not an ending signal, so no path that restores the port holds it
// off: not the cleanup list run from a signal handler, nor the exit.
constexpr int WAKE_SIGNAL = SIGURG;

timer_t wake_timer{};
std::atomic<bool> wake_ready{false};

void wake(int) {}

}  // namespace

bool prepare_bounded_close() {
    if (wake_ready.load()) {
        return true;
    }
    struct sigaction action {};
    action.sa_handler = wake;
    sigemptyset(&action.sa_mask);
    // Other calls that the signal meets go on as if it had not come.
    action.sa_flags = SA_RESTART;
    if (sigaction(WAKE_SIGNAL, &action, nullptr) != 0) {
        return false;
    }
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = WAKE_SIGNAL;
    if (timer_create(CLOCK_MONOTONIC, &event, &wake_timer) != 0) {
        return false;
    }
    wake_ready.store(true);
    return true;
}

int bounded_close(int fd) {
    const bool armed = [&] {
        if (!wake_ready.load()) {
            return false;
        }
        constexpr long BOUND_NS = CLOSE_BOUND_MS * 1000000L;
        itimerspec every{};
        every.it_value.tv_nsec = BOUND_NS;
        every.it_interval.tv_nsec = BOUND_NS;
        return timer_settime(wake_timer, 0, &every, nullptr) == 0;
    }();
    // The descriptor is released even when the signal cuts the close's wait
    // short (EINTR): it is never closed twice.
    const int result = close(fd);
    if (armed) {
        const itimerspec off{};
        timer_settime(wake_timer, 0, &off, nullptr);
    }
    return result;
}

}  // namespace linegate::linux_platform
