#include "platform/linux/process/job_control.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/linux/process/ending_signals.h"

namespace linegate::linux_platform {
namespace {

constexpr int MAX_USERS = 8;

struct User {
    TerminalAction release = nullptr;
    TerminalAction retake = nullptr;
    void* context = nullptr;
    std::atomic<bool> active{false};
};

User users[MAX_USERS];
std::atomic<int> user_count{0};

int terminal_fd = -1;
std::atomic<bool> held{true};
std::atomic<bool> ending{false};
std::atomic<std::uint64_t> stop_seen_ns{0};
std::atomic<unsigned> continue_count{0};
std::atomic<std::uint64_t> last_stopped_ns{0};
std::atomic<std::uint64_t> last_continued_ns{0};

std::uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

bool in_foreground() {
    if (terminal_fd < 0) {
        return true;
    }
    const pid_t group = tcgetpgrp(terminal_fd);
    // A terminal that is not the controlling one has no foreground to lose.
    return group < 0 || group == getpgrp();
}

void run_retakes() {
    const int count = user_count.load();
    for (int i = 0; i < count; ++i) {
        if (users[i].active.load()) {
            users[i].retake(users[i].context);
        }
    }
}

void on_stop(int) {
    const int saved_errno = errno;
    give_up_terminal();
    // Stop the usual way, by the signal's default action; the process comes
    // back here once it is continued.
    struct sigaction stop_action {};
    stop_action.sa_handler = SIG_DFL;
    sigemptyset(&stop_action.sa_mask);
    struct sigaction ours {};
    sigaction(SIGTSTP, &stop_action, &ours);
    sigset_t stop_signal;
    sigemptyset(&stop_signal);
    sigaddset(&stop_signal, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop_signal, nullptr);
    (void)raise(SIGTSTP);  // the stop itself: nothing to do if it fails
    sigprocmask(SIG_BLOCK, &stop_signal, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    // The SIGCONT that ended the stop waits until this handler returns, and its
    // handler takes the terminal back. In an orphaned process group the kernel
    // discards the stop and no SIGCONT follows: the terminal is taken back here.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGCONT) != 1 && !ending.load() && !held.load() && in_foreground()) {
        run_retakes();
        held.store(true);
    }
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    continued(in_foreground());
    errno = saved_errno;
}

void set_handler(int signal_number, void (*handler)(int), int also_held) {
    struct sigaction action {};
    action.sa_handler = handler;
    // The ending signals wait until the terminal has been given up or taken back.
    action.sa_mask = ending_signals();
    sigaddset(&action.sa_mask, also_held);
    // Other system calls go on; poll and ppoll still end with EINTR, which is
    // what wakes the waits to draw the screen again.
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

int register_terminal_user(TerminalAction release, TerminalAction retake, void* context) {
    const int id = user_count.load();
    if (id >= MAX_USERS) {
        return -1;
    }
    users[id].release = release;
    users[id].retake = retake;
    users[id].context = context;
    users[id].active.store(true);
    user_count.store(id + 1);
    return id;
}

void unregister_terminal_user(int id) {
    if (id < 0 || id >= MAX_USERS) {
        return;
    }
    users[id].active.store(false);
    // As with the cleanups: places freed last in, first out are used again.
    int count = user_count.load();
    while (count > 0 && !users[count - 1].active.load()) {
        --count;
    }
    user_count.store(count);
}

void install_job_control(int fd) {
    terminal_fd = fd;
    // A stop request that was ignored when the program started (nohup-like
    // starters) stays ignored.
    struct sigaction inherited {};
    sigaction(SIGTSTP, nullptr, &inherited);
    if (inherited.sa_handler != SIG_IGN) {
        set_handler(SIGTSTP, on_stop, SIGCONT);
    }
    set_handler(SIGCONT, on_continue, SIGTSTP);
}

void end_job_control() {
    ending.store(true);
}

bool terminal_held() {
    return held.load();
}

void give_up_terminal() {
    stop_seen_ns.store(monotonic_ns());
    if (ending.load() || !held.load()) {
        return;
    }
    for (int i = user_count.load() - 1; i >= 0; --i) {
        if (users[i].active.load()) {
            users[i].release(users[i].context);
        }
    }
    held.store(false);
}

void continued(bool foreground) {
    last_continued_ns.store(monotonic_ns());
    last_stopped_ns.store(stop_seen_ns.exchange(0));
    continue_count.fetch_add(1);
    if (ending.load()) {
        return;
    }
    if (foreground) {
        // Run even when the terminal was never given up (SIGSTOP): the shell may
        // have put its own settings in place meanwhile.
        run_retakes();
        held.store(true);
    } else {
        held.store(false);
    }
}

Continuation last_continuation() {
    // A continue that comes while the values are read makes them read again.
    for (;;) {
        Continuation c;
        c.count = continue_count.load();
        c.stopped_ns = last_stopped_ns.load();
        c.continued_ns = last_continued_ns.load();
        if (continue_count.load() == c.count) {
            return c;
        }
    }
}

bool stop_for_terminal(int signal_number) {
    const unsigned before = continue_count.load();
    // The continue's handler runs before kill returns.
    kill(0, signal_number);
    return continue_count.load() != before;
}

ContinueHeld::ContinueHeld() {
    sigset_t cont;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    sigprocmask(SIG_BLOCK, &cont, &previous_);
}

ContinueHeld::~ContinueHeld() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace linegate::linux_platform
