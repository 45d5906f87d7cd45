// The modem-line calls on a pty answered as a serial port's driver answers
// them: TIOCMGET gives the modem's lines and DTR and RTS as last set,
// TIOCMSET, TIOCMBIS and TIOCMBIC set only DTR and RTS. Shared by the preloaded
// modem-lines library and the unit tests' own in-process stand-in.
#pragma once

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace linegate::test_tools {

// Majors of the pseudo-terminal slaves (/dev/pts/N).
inline constexpr unsigned PTY_SLAVE_FIRST_MAJOR = 136;
inline constexpr unsigned PTY_SLAVE_LAST_MAJOR = 143;

inline bool is_pty_slave(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const unsigned device_major = major(info.st_rdev);
    return device_major >= PTY_SLAVE_FIRST_MAJOR && device_major <= PTY_SLAVE_LAST_MAJOR;
}

// DSR, CTS, carrier and ring are the modem's; only DTR and RTS can be set.
inline constexpr int SETTABLE_LINES = TIOCM_DTR | TIOCM_RTS;

inline bool is_modem_line_call(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

// Answers a modem-line call (is_modem_line_call) with the modem's lines
// `modem`, keeping DTR and RTS in `driven`.
inline void answer_modem_line_call(unsigned long request, int* bits, int modem, int& driven) {
    switch (request) {
        case TIOCMGET:
            *bits = modem | driven;
            break;
        case TIOCMSET:
            driven = *bits & SETTABLE_LINES;
            break;
        case TIOCMBIS:
            driven |= *bits & SETTABLE_LINES;
            break;
        default:
            driven &= ~(*bits & SETTABLE_LINES);
            break;
    }
}

}  // namespace linegate::test_tools
