// The operating system under the console on Linux: redirection told by
// isatty, the terminal's settings taken for the run (keys one at a time, no
// echo, Ctrl+C and Ctrl+Z as keys) and given back on every road out, signals
// included, and the end of the process.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "console/host.h"

namespace linegate::linux_platform {

// Opens /dev/null on standard input, output or error when one of them is not
// open, so that no file opened later takes its place. A closed standard input
// then reads as redirected input at its end.
void open_missing_standard_streams();

// Ends the process on SIGTERM, SIGHUP and SIGQUIT after running the cleanups
// (it then dies of the signal), ignores SIGINT sent from elsewhere and SIGPIPE.
void install_signal_handlers();

class LinuxHost : public Host {
  public:
    // Standard input is `input_fd`, standard output `output_fd`.
    LinuxHost(int input_fd = 0, int output_fd = 1);
    ~LinuxHost() override;
    LinuxHost(const LinuxHost&) = delete;
    LinuxHost& operator=(const LinuxHost&) = delete;

    bool input_redirected() override { return input_redirected_; }
    bool output_redirected() override { return output_redirected_; }
    void write_output(const std::uint8_t* bytes, std::size_t count) override;
    // On a terminal: non-canonical input, one byte at a time, no echo, no signal keys,
    // no flow-control keys, Enter as carriage return; output is left as it is.
    void break_checking_off() override;
    void restore() override;
    // Gives everything back, with the ending signals held off until it is done, and
    // ends the process with `status` (or of a signal that came meanwhile).
    [[noreturn]] void exit(int status) override;

    // The terminal settings that break_checking_off puts in place of `found`.
    static termios run_settings(const termios& found);

  private:
    static void give_back_settings(void* context);

    int input_fd_;
    int output_fd_;
    bool input_redirected_;
    bool output_redirected_;
    termios found_{};
    int cleanup_id_ = -1;
};

}  // namespace linegate::linux_platform
