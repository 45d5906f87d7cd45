// One run of a program on a pseudo-terminal of its own: the benchmark owns the
// terminal's other end, so it sees every byte the program writes the moment it
// is written, can type keys, and reads the program's CPU time and peak memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace linegate::bench {

// Nanoseconds on the monotonic clock.
std::uint64_t monotonic_ns();

struct ProcessResult {
    int wait_status = 0;
    // From just before the program was started until it was reaped, less the time
    // the benchmark held it at its exit to read its memory figure.
    std::uint64_t wall_ns = 0;
    std::uint64_t cpu_ns = 0;  // user + system, from the kernel's accounting
    long peak_rss_kib = 0;
    // True when the peak is the program's own high-water mark, read at its exit;
    // false when it is the kernel's child figure, which also counts the pages of
    // the benchmark's own fork that the program was started from.
    bool peak_rss_exact = false;
    std::string output;  // every byte written to the terminal
};

class PtyProcess {
  public:
    // Called with each piece of output as it arrives and the time since the start.
    using OutputHandler = std::function<void(std::string_view bytes, std::uint64_t at_ns)>;

    // A terminal of `rows` x `columns`; what the program writes is copied to
    // `relay_fd` (-1: nowhere), so that it also shows in the terminal the
    // benchmark runs in.
    PtyProcess(int rows, int columns, int relay_fd, OutputHandler handler);
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    // Starts `argv[0]` (a path) with exactly `environment`. False, with `error`
    // set, when it could not be started.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::string& error);

    // Handles output and the program's state changes until `done()` is true, the
    // program has ended, or `timeout_ns` has passed. True when `done()` came true.
    bool wait_until(const std::function<bool()>& done, std::uint64_t timeout_ns);

    // Types `keys` on the terminal.
    void type(std::string_view keys);

    // The CPU time (user + system) the running program has used so far; false when
    // the kernel will not tell.
    bool cpu_ns_so_far(std::uint64_t& ns) const;

    // Waits up to `timeout_ns` for the program to end (it is killed after that)
    // and gives its figures. `finished` is false when it had to be killed.
    ProcessResult finish(std::uint64_t timeout_ns, bool& finished);

    bool ended() const { return reaped_ && output_closed_; }

  private:
    void handle_events(int timeout_ms);
    void read_output();
    void handle_child();

    int rows_;
    int columns_;
    int relay_fd_;
    OutputHandler handler_;
    int master_fd_ = -1;
    int signal_fd_ = -1;
    pid_t pid_ = -1;
    bool traced_ = false;
    bool reaped_ = false;
    bool output_closed_ = false;
    std::uint64_t start_ns_ = 0;
    std::uint64_t end_ns_ = 0;
    std::uint64_t held_ns_ = 0;
    ProcessResult result_;
};

}  // namespace linegate::bench
