// Job control on the terminal: a stop request (SIGTSTP) restores the terminal
// as it was found before the process stops, and a continue (SIGCONT) takes it
// again while the process is in the terminal's foreground process group.
// Continued in the background, the process goes on without the terminal (no
// key is read or watched, the settings are not touched) until it has something
// to draw or needs a key: then it stops as a background reader or writer does,
// and a shell's fg continues it in the foreground. (A shell's fg of a job that
// runs sends no SIGCONT, so a job that waited in the background for one would
// never learn it was brought back.)
#pragma once

#include <signal.h>

#include <cstdint>

namespace linegate::linux_platform {

// A step of giving up or taking back the terminal; it runs in a signal
// handler, so it must be async-signal-safe.
using TerminalAction = void (*)(void* context);

// Adds a user of the terminal: `release` runs before the process stops (in the
// reverse order of registration), `retake` after it has been continued in the
// foreground (in the order of registration). Returns an id, -1 when full.
int register_terminal_user(TerminalAction release, TerminalAction retake, void* context);
// Removes a user; a stop or continue that comes afterwards no longer runs it.
void unregister_terminal_user(int id);

// Handles SIGTSTP and SIGCONT from now on. `terminal_fd` tells whether the
// process is in the foreground (its process group is the terminal's); -1 when
// neither standard stream is a terminal.
void install_job_control(int terminal_fd);
// The program is ending: from now on a stop is a plain stop and a continue
// takes nothing back, so that what the ending restores stays restored.
void end_job_control();

// The process needs the terminal while it is in the background: it stops as the
// kernel stops a background process that reads (SIGTTIN) or writes (SIGTTOU)
// the terminal, the signal sent to its process group, until it is continued.
// False when it did not stop (the signal ignored, or an orphaned process group,
// in which the kernel discards stops).
bool stop_for_terminal(int signal_number);

// True unless the process has given the terminal up: while stopped by SIGTSTP
// or after being continued in the background, until it is continued in the
// foreground.
bool terminal_held();

// What the handlers do, callable from tests without a signal: the stop request
// runs the releases (when the terminal is held) and notes the moment; the
// continue runs the retakes when `in_foreground`, else only lets the terminal go.
void give_up_terminal();
void continued(bool in_foreground);

// The last continue: how many there have been, and when (CLOCK_MONOTONIC,
// nanoseconds) the process was continued and, when a stop request came before
// it, stopped (0 when the stop was not seen, as with SIGSTOP).
struct Continuation {
    unsigned count = 0;
    std::uint64_t stopped_ns = 0;
    std::uint64_t continued_ns = 0;
};
Continuation last_continuation();

// Holds SIGCONT off while it lives, so that a look at terminal_held() and the
// wait that follows it cannot miss a continue between them: the wait is made
// with `during_wait()` as its signal mask (ppoll), which lets SIGCONT in.
class ContinueHeld {
  public:
    ContinueHeld();
    ~ContinueHeld();
    ContinueHeld(const ContinueHeld&) = delete;
    ContinueHeld& operator=(const ContinueHeld&) = delete;
    const sigset_t* during_wait() const { return &previous_; }

  private:
    sigset_t previous_{};
};

}  // namespace linegate::linux_platform
