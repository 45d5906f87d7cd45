#include "platform/linux/host/linux_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <string>

#include "platform/linux/process/cleanup.h"
#include "platform/linux/process/ending_signals.h"
#include "platform/linux/process/job_control.h"
#include "platform/linux/process/write_all.h"
#include "platform/linux/terminal/cp437.h"

namespace linegate::linux_platform {
namespace {

void end_by_signal(int signal_number) {
    end_job_control();
    run_cleanups();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    (void)raise(signal_number);
    _exit(128 + signal_number);  // only when the signal did not end the process
}

void set_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // The other ending signals, and stops and continues, wait until the cleanups
    // have run (a stop then never comes: the process has ended).
    action.sa_mask = ending_signals();
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaddset(&action.sa_mask, SIGCONT);
    action.sa_flags = 0;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void open_missing_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

void install_signal_handlers() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (is_ending_signal(signal_number)) {
            set_handler(signal_number, end_by_signal);
        }
    }
    set_handler(SIGINT, SIG_IGN);
    set_handler(SIGPIPE, SIG_IGN);
    // A file that reaches the size limit (the trace under ulimit -f) fails as a
    // write instead of ending the program.
    set_handler(SIGXFSZ, SIG_IGN);
}

LinuxHost::LinuxHost(int input_fd, int output_fd, bool utf8, bool output_to_journal,
                     bool screen_on_terminal)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      input_redirected_(isatty(input_fd) == 0),
      output_terminal_(isatty(output_fd) != 0),
      output_redirected_(!output_terminal_ || !screen_on_terminal),
      utf8_(utf8),
      output_to_journal_(output_to_journal) {}

LinuxHost::~LinuxHost() {
    LinuxHost::release_console();
    write_held_carriage_return();
}

void LinuxHost::append_output(std::uint8_t byte, std::string& text) {
    if (byte == '\n') {
        carriage_return_held_ = false;
        if (!(output_to_journal_ && line_blank_)) {
            text.push_back('\n');
        }
        line_blank_ = true;
        blanks_held_ = 0;
        return;
    }
    if (carriage_return_held_) {
        carriage_return_held_ = false;
        line_blank_ = false;
        text.push_back('\r');
    }
    if (byte == '\r') {
        carriage_return_held_ = true;
        return;
    }
    if (byte == ' ' && line_blank_ && output_to_journal_) {
        ++blanks_held_;
        return;
    }
    text.append(blanks_held_, ' ');
    blanks_held_ = 0;
    line_blank_ = byte == ' ' && line_blank_;
    char encoded[4];
    text.append(encoded, encode_cp437(byte, utf8_, encoded));
}

void LinuxHost::write_held_carriage_return() {
    if (carriage_return_held_) {
        carriage_return_held_ = false;
        write_all(output_fd_, "\r", 1);
    }
}

void LinuxHost::write_output(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        append_output(bytes[i], text);
    }
    // Write errors on standard output are ignored.
    write_all(output_fd_, text.data(), text.size());
}

termios LinuxHost::run_settings(const termios& found) {
    termios settings = found;
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

void LinuxHost::take_console() {
    if (input_redirected_ || cleanup_id_ >= 0) {
        return;
    }
    if (tcgetattr(input_fd_, &found_) != 0) {
        return;
    }
    run_ = run_settings(found_);
    cleanup_id_ = register_cleanup(restore_settings, this);
    terminal_user_id_ = register_terminal_user(restore_settings, take_settings, this);
    tcsetattr(input_fd_, TCSANOW, &run_);
}

void LinuxHost::restore_settings(void* context) {
    auto* host = static_cast<LinuxHost*>(context);
    // A terminal given up already (a stop, the background) holds the settings
    // it should; touching it from the background would stop the process.
    if (!terminal_held()) {
        return;
    }
    // TCSANOW: keys typed during the run stay in the input for the shell.
    tcsetattr(host->input_fd_, TCSANOW, &host->found_);
}

void LinuxHost::take_settings(void* context) {
    auto* host = static_cast<LinuxHost*>(context);
    tcsetattr(host->input_fd_, TCSANOW, &host->run_);
}

void LinuxHost::release_console() {
    if (cleanup_id_ >= 0) {
        unregister_terminal_user(terminal_user_id_);
        terminal_user_id_ = -1;
        restore_settings(this);
        unregister_cleanup(cleanup_id_);
        cleanup_id_ = -1;
    }
}

void LinuxHost::exit(int status) {
    // An ending signal that comes while things are being restored waits until all
    // of them are; it then ends the process as it would have done.
    SignalGuard held;
    write_held_carriage_return();
    // A stop that comes meanwhile waits too; after that it is a plain stop.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    end_job_control();
    run_cleanups();
    held.release();
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    // With everything restored, an ending signal may end the process at once again:
    // a report that cannot be written (standard error a pipe nobody reads) never
    // keeps it from ending.
    if (exit_report_ != nullptr) {
        status = exit_report_->report_exit(status);
    }
    _exit(status);
}

}  // namespace linegate::linux_platform
