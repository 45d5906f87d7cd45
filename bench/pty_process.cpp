/*
 * Runs a program on a pseudo-terminal and measures its wall time, CPU time and peak memory. After
 * start has forked it, wait_until and finish drive handle_events, which polls the terminal and a
 * SIGCHLD descriptor and hands over to read_output or handle_child; these two fill the shared
 * result_. The program is traced where allowed, so that its memory can be read just before it
 * ends, and the time it is held for that is gathered in held_ns_ and taken off the times reported.
 * Nothing is read between calls, so a caller must keep waiting through this class.
 */
#include "pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

namespace linegate::bench {
namespace {

// A write may take only part of the bytes or be interrupted by a signal; both lead to another try
// with what is left.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The "VmHWM:" line of /proc/<pid>/status, in KiB (-1 when it cannot be read).
long high_water_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // The 6 skips "VmHWM:"; strtol passes over the blanks and stops before the unit, so
            // "VmHWM:  3456 kB" gives 3456.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

std::uint64_t to_ns(const timeval& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(t.tv_usec) * 1'000u;
}

}  // namespace

// This clock is not moved when the time of day is set. Only differences between two readings have
// a meaning.
std::uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

PtyProcess::PtyProcess(int rows, int columns, int relay_fd, OutputHandler handler)
    : rows_(rows), columns_(columns), relay_fd_(relay_fd), handler_(std::move(handler)) {}

PtyProcess::~PtyProcess() {
    // Once the child has been waited for, its number may belong to another process, so it must not
    // be signalled any more.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, __WALL);
    }
    if (master_fd_ >= 0) {
        close(master_fd_);
    }
    if (signal_fd_ >= 0) {
        close(signal_fd_);
    }
}

// True means only that the fork worked. A program that cannot be executed shows later as exit
// status 127, and a terminal the child cannot open as 126.
bool PtyProcess::start(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment, std::string& error) {
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0) {
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const std::string slave_name = ptsname(master_fd_);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(columns_);
    // Set before the fork, so that the program finds the right size from its first moment.
    ioctl(master_fd_, TIOCSWINSZ, &size);
    // read_output reads until nothing is left; on a blocking descriptor that last read would hang.
    fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);

    // The program's end and its stops arrive as SIGCHLD on a descriptor, so that one
    // poll waits for output and for them together.
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    sigset_t previous;
    // Blocked before the fork, so that even a child that ends at once is not missed; signalfd also
    // needs the signal blocked.
    sigprocmask(SIG_BLOCK, &child_signal, &previous);
    signal_fd_ = signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);

    // Everything the child needs is made before the fork: it only calls the kernel.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : environment) {
        env.push_back(const_cast<char*>(e.c_str()));
    }
    env.push_back(nullptr);

    // Taken just before the fork, so the wall time includes the fork and the loading of the
    // program.
    start_ns_ = monotonic_ns();
    pid_ = fork();
    if (pid_ < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        // Only the leader of a session without a terminal can take one as its controlling
        // terminal, so this must come before TIOCSCTTY.
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0) {
            _exit(126);
        }
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        // If the terminal was opened as descriptor 0, 1 or 2, closing it would take away a
        // standard stream.
        if (slave > STDERR_FILENO) {
            close(slave);
        }
        // A signal mask survives execve; without this the program would start with SIGCHLD
        // blocked.
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        // Traced, the program stops once right after it is loaded and once as it
        // ends, before its memory is given up; where tracing is not allowed it
        // simply runs.
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    return true;
}

void PtyProcess::read_output() {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(master_fd_, buffer, sizeof buffer);
        if (n > 0) {
            // Taken before the relay and the handler run, so their work does not delay this
            // piece's time.
            const std::uint64_t at = monotonic_ns() - start_ns_ - held_ns_;
            const std::string_view bytes(buffer, static_cast<std::size_t>(n));
            result_.output.append(bytes);
            if (relay_fd_ >= 0) {
                write_all(relay_fd_, bytes);
            }
            if (handler_) {
                handler_(bytes, at);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        // EIO: every descriptor of the terminal's program side is closed.
        output_closed_ = true;
        return;
    }
}

void PtyProcess::handle_child() {
    signalfd_siginfo info{};
    // Emptied before the wait loop: several changes may share one SIGCHLD, so the loop asks until
    // there are none, and a change after that makes the descriptor readable again.
    while (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t got = wait4(pid_, &status, WNOHANG | __WALL, &usage);
        if (got != pid_) {
            return;
        }
        if (WIFSTOPPED(status)) {
            const std::uint64_t seen = monotonic_ns();
            // For a ptrace event stop the kernel puts the event's number above the low 16 bits; an
            // ordinary signal stop has 0 there.
            const int event = status >> 16;
            int deliver = 0;
            if (!traced_ && WSTOPSIG(status) == SIGTRAP && event == 0) {
                // Loaded: from here on only its end stops it.
                traced_ = true;
                // The first option asks for the stop at the end, the second has the kernel kill
                // the program if the benchmark goes first.
                ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                       reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
            } else if (event == PTRACE_EVENT_EXIT) {
                const long kib = high_water_kib(pid_);
                if (kib > 0) {
                    result_.peak_rss_kib = kib;
                    result_.peak_rss_exact = true;
                }
            } else {
                // An ordinary signal stop: the signal is passed on when the program continues, as
                // it would otherwise be lost.
                deliver = WSTOPSIG(status);
            }
            ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
            // Without this, the time spent looking at a stopped program would count as its own.
            held_ns_ += monotonic_ns() - seen;
            continue;
        }
        end_ns_ = monotonic_ns();
        reaped_ = true;
        result_.wait_status = status;
        result_.cpu_ns = to_ns(usage.ru_utime) + to_ns(usage.ru_stime);
        if (!result_.peak_rss_exact) {
            result_.peak_rss_kib = usage.ru_maxrss;
        }
        return;
    }
}

void PtyProcess::handle_events(int timeout_ms) {
    pollfd fds[2] = {{master_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
    // Once the terminal has reported its end, only the child is polled, since a hung-up terminal
    // would make poll return at once each time.
    const nfds_t count = output_closed_ ? 1 : 2;
    pollfd* first = output_closed_ ? &fds[1] : &fds[0];
    if (reaped_ && output_closed_) {
        return;
    }
    if (reaped_) {
        // Gone: what it wrote is all in the terminal's buffer already.
        read_output();
        output_closed_ = true;
        return;
    }
    const int n = poll(first, count, timeout_ms);
    if (n <= 0) {
        return;
    }
    for (nfds_t i = 0; i < count; ++i) {
        if (first[i].revents == 0) {
            continue;
        }
        if (first[i].fd == master_fd_) {
            read_output();
        } else {
            handle_child();
        }
    }
}

bool PtyProcess::wait_until(const std::function<bool()>& done, std::uint64_t timeout_ns) {
    const std::uint64_t deadline = monotonic_ns() + timeout_ns;
    for (;;) {
        // The condition is tested before the time limit, so it is looked at once even when the
        // limit is zero.
        if (done()) {
            return true;
        }
        if (ended()) {
            return false;
        }
        const std::uint64_t now = monotonic_ns();
        if (now >= deadline) {
            return false;
        }
        // Rounded up: with 0.4 ms left, poll waits 1 ms instead of being called with 0 over and
        // over.
        handle_events(static_cast<int>((deadline - now) / 1'000'000u) + 1);
    }
}

void PtyProcess::type(std::string_view keys) {
    write_all(master_fd_, keys);
}

// Reads the CPU clock of the running child; false once that clock can no longer be had.
bool PtyProcess::cpu_ns_so_far(std::uint64_t& ns) const {
    clockid_t clock = 0;
    timespec t{};
    if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &t) != 0) {
        return false;
    }
    ns = static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(t.tv_nsec);
    return true;
}

ProcessResult PtyProcess::finish(std::uint64_t timeout_ns, bool& finished) {
    // The condition never holds, so wait_until returns false both at the program's end and at the
    // time limit; ended() tells which it was.
    finished = wait_until([] { return false; }, timeout_ns) || ended();
    if (!finished) {
        // After a kill the loop goes on until the child is reaped, so the result is filled in this
        // case too.
        kill(pid_, SIGKILL);
        while (!ended()) {
            handle_events(100);
        }
    }
    result_.wall_ns = end_ns_ - start_ns_ - held_ns_;
    return result_;
}

}  // namespace linegate::bench
