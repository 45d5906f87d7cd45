#include "platform/linux/terminal/terminal_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/linux/process/job_control.h"
#include "platform/linux/terminal/terminal_display.h"

namespace linegate::linux_platform {
namespace {

constexpr short GONE = POLLHUP | POLLERR | POLLNVAL;

// Polls `fd` for input; returns its revents (0 when the time ran out).
short poll_input(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, timeout_ms);
    return n > 0 ? p.revents : short{0};
}

KeyText end_of_input() {
    KeyText key;
    key.end_of_input = true;
    return key;
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd, bool terminal, bool utf8, TerminalDisplay* display)
    : fd_(fd), terminal_(terminal), display_(display), decoder_(utf8) {}

int TerminalKeyboard::read_byte(unsigned char& byte) {
    for (;;) {
        const ssize_t n = read(fd_, &byte, 1);
        if (n == 1) {
            return 1;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return -1;
        }
        return 0;  // end of file, or an error (closed descriptor, hangup, directory)
    }
}

KeyText TerminalKeyboard::take_input_byte() {
    const short events = poll_input(fd_, 0);
    if (events == 0) {
        return KeyText{};
    }
    unsigned char byte = 0;
    const int got = read_byte(byte);
    if (got < 0) {
        return KeyText{};
    }
    if (got == 0) {
        return end_of_input();
    }
    KeyText key;
    key.length = 1;
    key.bytes[0] = byte;
    return key;
}

KeyText TerminalKeyboard::take_terminal_key() {
    const short events = poll_input(fd_, 0);
    if (events == 0) {
        return KeyText{};
    }
    unsigned char byte = 0;
    int got = (events & POLLIN) ? read_byte(byte) : 0;
    if (got < 0) {
        return KeyText{};
    }
    if (got == 0) {
        // The terminal has gone away: there will be no more keys.
        return end_of_input();
    }
    // The rest of a key's sequence follows its first byte closely; a byte that does
    // not come in time means the key is complete as it is (a lone Esc).
    while (!decoder_.feed(byte)) {
        if (!(poll_input(fd_, SEQUENCE_WAIT_MS) & POLLIN) || read_byte(byte) != 1) {
            return decoder_.finish();
        }
    }
    return decoder_.key();
}

KeyText TerminalKeyboard::take_key() {
    if (!terminal_) {
        return take_input_byte();
    }
    // In the background the keys are the shell's (and reading one would stop
    // the process).
    return terminal_held() ? take_terminal_key() : KeyText{};
}

void TerminalKeyboard::wait_for_key() {
    for (;;) {
        if (terminal_) {
            // In the background the keys are the shell's: the process stops until
            // it is brought to the foreground. Where it cannot stop, only a
            // continue ends the wait.
            if (!terminal_held()) {
                if (!stop_for_terminal(SIGTTIN)) {
                    ContinueHeld hold;
                    if (!terminal_held()) {
                        ppoll(nullptr, 0, nullptr, hold.during_wait());
                    }
                }
                if (display_ != nullptr) {
                    display_->flush();
                }
                continue;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        const int n = poll(&p, 1, -1);
        if (n > 0 && (p.revents & (POLLIN | GONE))) {
            return;
        }
        if (n < 0 && errno != EINTR) {
            return;
        }
        // A signal (a size change) interrupted the wait.
        if (display_ != nullptr) {
            display_->flush();
        }
    }
}

void TerminalKeyboard::discard_keys() {
    if (terminal_ && terminal_held()) {
        tcflush(fd_, TCIFLUSH);
    }
}

}  // namespace linegate::linux_platform
