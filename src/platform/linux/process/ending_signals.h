// The signals whose default action ends the process and that the program
// handles by restoring the terminal, the port and the locks before it dies of
// them: HUP, QUIT, TERM, USR1, USR2, ALRM, VTALRM, PROF, XCPU, IO (POLL),
// PWR, STKFLT where it exists, and the real-time signals. The signals of a
// fault in the program itself (SEGV, BUS, ILL, FPE, ABRT, TRAP, SYS) keep
// their default action.
#pragma once

#include <signal.h>

namespace linegate::linux_platform {

// The named ending signals, without the real-time ones.
inline constexpr int NAMED_ENDING_SIGNALS[] = {
    SIGHUP,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// True for a named ending signal and for SIGRTMIN..SIGRTMAX.
bool is_ending_signal(int signal_number);
// The set of every ending signal.
sigset_t ending_signals();

// Holds the ending signals off while it lives (or until `release`); one that
// comes meanwhile is delivered when the hold ends.
class SignalGuard {
  public:
    SignalGuard();
    ~SignalGuard() { release(); }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;
    void release();

  private:
    sigset_t previous_{};
    bool held_ = true;
};

}  // namespace linegate::linux_platform
