/*
 * Builds and tests the set of ending signals, and blocks that set for a guard's lifetime by way of
 * the process signal mask.
 */
#include "platform/linux/process/ending_signals.h"

namespace linegate::linux_platform {

bool is_ending_signal(int signal_number) {
    for (int named : NAMED_ENDING_SIGNALS) {
        if (named == signal_number) {
            return true;
        }
    }
    return signal_number >= SIGRTMIN && signal_number <= SIGRTMAX;
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int named : NAMED_ENDING_SIGNALS) {
        sigaddset(&set, named);
    }
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) {
        sigaddset(&set, real_time);
    }
    return set;
}

SignalGuard::SignalGuard() {
    const sigset_t ending = ending_signals();
    sigprocmask(SIG_BLOCK, &ending, &previous_);
}

void SignalGuard::release() {
    if (held_) {
        // Cleared first, so that the destructor after an early release leaves the mask alone.
        held_ = false;
        // Restores the saved mask rather than unblocking, so an inner guard leaves an outer one's
        // hold intact.
        sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
}

}  // namespace linegate::linux_platform
