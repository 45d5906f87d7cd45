// The operating system under the console on Linux: redirection told by
// isatty, the terminal's settings taken for the run (keys one at a time, no
// echo, Ctrl+C and Ctrl+Z as keys) and restored on every way out, signals
// included, given up for a stop and taken again on a continue, and the end of
// the process.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/host.h"
#include "platform/linux/process/exit_report.h"

namespace linegate::linux_platform {

// Opens /dev/null on standard input, output or error when one of them is not
// open, so that no file opened later takes its place. A closed standard input
// then reads as redirected input at its end.
void open_missing_standard_streams();

// Ends the process on every ending signal (ending_signals.h) after running the
// cleanups (it then dies of the signal); ignores SIGINT sent from elsewhere,
// SIGPIPE and SIGXFSZ (a file at its size limit fails as a write).
void install_signal_handlers();

class LinuxHost : public Host {
  public:
    // Standard input is `input_fd`, standard output `output_fd`. `utf8`: redirected
    // output is written as UTF-8, otherwise as ASCII stand-ins, as the terminal draws.
    // `output_to_journal`: standard output is the journal (journal_stream.h).
    // `screen_on_terminal`: false when a terminal on standard output cannot move its
    // cursor (terminal_kind.h); its output then counts as redirected, and the program
    // writes the text form there.
    LinuxHost(int input_fd = 0, int output_fd = 1, bool utf8 = true, bool output_to_journal = false,
              bool screen_on_terminal = true);
    ~LinuxHost() override;
    LinuxHost(const LinuxHost&) = delete;
    LinuxHost& operator=(const LinuxHost&) = delete;

    bool input_redirected() override { return input_redirected_; }
    bool output_redirected() override { return output_redirected_; }
    // Standard output is a terminal, whether or not the screen is drawn on it.
    bool output_terminal() const { return output_terminal_; }
    // The code page 437 bytes as the characters the terminal shows for them (UTF-8 or
    // ASCII stand-ins). A line ends in line feed alone, the platform's line end: a
    // carriage return right before a line feed is left out, also across calls. To
    // the journal, blank lines (nothing but blanks) are left out too, so that each
    // line of the screen's text is one entry.
    void write_output(const std::uint8_t* bytes, std::size_t count) override;
    // On a terminal: non-canonical input, one byte at a time, no echo, no signal keys,
    // no flow-control keys, Enter as carriage return; output is left as it is.
    void take_console() override;
    void release_console() override;
    // Restores everything, with the ending signals held off until it is done, runs
    // the end report, and ends the process with `status` (or of a signal that came
    // meanwhile, once everything is restored).
    [[noreturn]] void exit(int status) override;

    // What runs after everything has been restored on a normal end (not on a
    // signal): the reason a port was refused, or the command not confirmed, on
    // standard error, and the status the process ends with. May be null.
    void set_exit_report(ExitReport* report) { exit_report_ = report; }

    // The terminal settings that take_console puts in place of `found`.
    static termios run_settings(const termios& found);

  private:
    // Puts the settings found back (on every way out, and before a stop).
    static void restore_settings(void* context);
    // Appends one byte of output, encoded, to `text`, after a carriage return held
    // back from before it unless the byte is the line feed it ends a line with.
    void append_output(std::uint8_t byte, std::string& text);
    // Writes a carriage return held back at the end of the output.
    void write_held_carriage_return();
    // Puts the run's settings in place again (after a continue in the foreground).
    static void take_settings(void* context);

    int input_fd_;
    int output_fd_;
    bool input_redirected_;
    bool output_terminal_;
    bool output_redirected_;
    bool utf8_;
    bool output_to_journal_;
    bool carriage_return_held_ = false;  // the last byte written was a carriage return
    bool line_blank_ = true;             // the line written so far is blanks only
    std::size_t blanks_held_ = 0;        // to the journal: its blanks, not yet written
    termios found_{};
    termios run_{};
    int cleanup_id_ = -1;
    int terminal_user_id_ = -1;
    ExitReport* exit_report_ = nullptr;
};

}  // namespace linegate::linux_platform
