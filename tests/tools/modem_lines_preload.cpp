// Preloaded (LD_PRELOAD) into a program that opens a pty as a serial device:
// the program under test, the serial programs run beside it, the emulator
// whose UART the pty plays the modem for, a serial server. It gives the pty
// the modem lines of a serial port.
//
// Which ptys: with LINEGATE_VM_PTY=PATH only that one; without it, every pty
// slave the program opens.
// The modem's lines: with LINEGATE_VM_CONTROL=FILE read afresh from FILE on
// every call (words among "CD DSR CTS RI"; missing or empty: no line raised),
// so that a harness sets carrier detect while a program runs; without it, DSR
// and CTS up and no carrier.
// DTR and RTS: as last set (TIOCMSET, TIOCMBIS, TIOCMBIC); at first raised
// when every pty is served, as a port left with them raised, and lowered for
// the one named pty. With LINEGATE_VM_TIMELINE=FILE every change is appended
// to FILE with a monotonic time stamp ("<seconds> lines DTR=<0|1> RTS=<0|1>").
//
// A serial server opens and closes its device as it would a serial port: with
// LINEGATE_VM_SERIAL_OPEN=1 the library also does what a serial port's kernel
// driver does around that: opening the device raises DTR and RTS, and the
// last close drops them when HUPCL is set (the emulator keeps the pty open for
// the whole boot and leaves it unset); the timeline then also has
// "<seconds> open", "<seconds> close HUPCL=<0|1>", "<seconds> flush <0
// input|1 output|2 both>" and, for each write to the device,
// "<seconds> write <bytes written>", so that a test can tell a purge after
// the command from one before it.
//
// After each change of the settings, the timeline also has "<seconds> termios
// CRTSCTS=<0|1> IXON=<0|1> IXOFF=<0|1>": the device's flow control as the
// change left it.
//
// A slow line: with E2E_MODEM_DEVICE=PATH and E2E_MODEM_BYTE_MS=N, each write
// to that device first waits N ms, so that a test can send a signal in the
// middle of a command.
// A line that never sends: with E2E_MODEM_DEVICE=PATH and
// E2E_MODEM_OUTPUT_HELD=N, TIOCOUTQ on that device always answers N bytes
// queued, as a port whose far end takes nothing does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "modem_line_calls.h"

namespace {

using linegate::test_tools::answer_modem_line_call;
using linegate::test_tools::is_modem_line_call;
using linegate::test_tools::is_pty_slave;
using linegate::test_tools::SETTABLE_LINES;

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction real_ioctl() {
    static IoctlFunction function = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return function;
}

// True when every pty slave is served, not just the one named.
bool every_pty() {
    return std::getenv("LINEGATE_VM_PTY") == nullptr;
}

// The lines the program drives (DTR and RTS), as it last set them.
int guest_lines = every_pty() ? SETTABLE_LINES : 0;

bool is_modem_pty(int fd) {
    const char* path = std::getenv("LINEGATE_VM_PTY");
    if (path == nullptr) {
        return is_pty_slave(fd);
    }
    struct stat wanted {};
    struct stat actual {};
    if (stat(path, &wanted) != 0 || fstat(fd, &actual) != 0) {
        return false;
    }
    return S_ISCHR(actual.st_mode) && actual.st_rdev == wanted.st_rdev;
}

bool has_word(const char* text, const char* word) {
    const std::size_t length = std::strlen(word);
    for (const char* at = std::strstr(text, word); at != nullptr; at = std::strstr(at + 1, word)) {
        const bool starts = at == text || at[-1] == ' ' || at[-1] == '\n' || at[-1] == '\t';
        const char after = at[length];
        if (starts && (after == '\0' || after == ' ' || after == '\n' || after == '\t')) {
            return true;
        }
    }
    return false;
}

// The lines the modem drives, read afresh on every call.
int modem_lines() {
    const char* path = std::getenv("LINEGATE_VM_CONTROL");
    if (path == nullptr) {
        return TIOCM_DSR | TIOCM_CTS;
    }
    char text[256] = {};
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    int lines = 0;
    static constexpr struct {
        const char* word;
        int bit;
    } WORDS[] = {{"CD", TIOCM_CAR}, {"DSR", TIOCM_DSR}, {"CTS", TIOCM_CTS}, {"RI", TIOCM_RNG}};
    for (const auto& entry : WORDS) {
        if (has_word(text, entry.word)) {
            lines |= entry.bit;
        }
    }
    return lines;
}

void log_event(const char* event) {
    const char* path = std::getenv("LINEGATE_VM_TIMELINE");
    if (path == nullptr) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    int length = std::snprintf(line, sizeof line, "%lld.%06ld %s\n",
                               static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, event);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // One write per line, so that lines of several writers never mix.
        if (write(fd, line, static_cast<std::size_t>(length)) != length) {
            std::fputs("modem lines: timeline write failed\n", stderr);
        }
        close(fd);
    }
}

void log_guest_lines(int lines) {
    char event[32];
    std::snprintf(event, sizeof event, "lines DTR=%d RTS=%d", (lines & TIOCM_DTR) != 0 ? 1 : 0,
                  (lines & TIOCM_RTS) != 0 ? 1 : 0);
    log_event(event);
}

bool serial_open_wanted() {
    const char* wanted = std::getenv("LINEGATE_VM_SERIAL_OPEN");
    return wanted != nullptr && std::strcmp(wanted, "1") == 0;
}

// After a successful open of the modem's pty: the kernel raises DTR and RTS.
int opened(int fd) {
    if (fd >= 0 && serial_open_wanted() && is_modem_pty(fd)) {
        log_event("open");
        guest_lines = TIOCM_DTR | TIOCM_RTS;
        log_guest_lines(guest_lines);
    }
    return fd;
}

using WriteFunction = ssize_t (*)(int, const void*, size_t);

// The device whose writes wait, and how long (0: none); the output it holds
// (negative: what the kernel says).
struct SlowDevice {
    dev_t device = 0;
    long byte_ms = 0;
    int output_held = -1;
};

const SlowDevice& slow_device() {
    static const SlowDevice slow = [] {
        SlowDevice found;
        const char* path = std::getenv("E2E_MODEM_DEVICE");
        const char* ms = std::getenv("E2E_MODEM_BYTE_MS");
        const char* held = std::getenv("E2E_MODEM_OUTPUT_HELD");
        struct stat info {};
        if (path != nullptr && stat(path, &info) == 0 && S_ISCHR(info.st_mode)) {
            found.device = info.st_rdev;
            found.byte_ms = ms != nullptr ? std::strtol(ms, nullptr, 10) : 0;
            found.output_held =
                held != nullptr ? static_cast<int>(std::strtol(held, nullptr, 10)) : -1;
        }
        return found;
    }();
    return slow;
}

// The kernel's struct termios2 (asm/termbits.h, which cannot be included
// beside termios.h) and the three requests that set it.
struct KernelTermios2 {
    unsigned c_iflag, c_oflag, c_cflag, c_lflag;
    unsigned char c_line;
    unsigned char c_cc[19];
    unsigned c_ispeed, c_ospeed;
};
const unsigned long SET_TERMIOS2[] = {_IOW('T', 0x2B, KernelTermios2),
                                      _IOW('T', 0x2C, KernelTermios2),
                                      _IOW('T', 0x2D, KernelTermios2)};

// After a change of the modem pty's settings: its flow control as it is now.
void log_flow_control(int fd) {
    termios settings{};
    if (!serial_open_wanted() || !is_modem_pty(fd) || tcgetattr(fd, &settings) != 0) {
        return;
    }
    char event[64];
    std::snprintf(event, sizeof event, "termios CRTSCTS=%d IXON=%d IXOFF=%d",
                  (settings.c_cflag & CRTSCTS) != 0 ? 1 : 0, (settings.c_iflag & IXON) != 0 ? 1 : 0,
                  (settings.c_iflag & IXOFF) != 0 ? 1 : 0);
    log_event(event);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    static const auto next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    const SlowDevice& slow = slow_device();
    struct stat info {};
    if (slow.byte_ms > 0 && fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) &&
        info.st_rdev == slow.device) {
        const timespec wait{slow.byte_ms / 1000, (slow.byte_ms % 1000) * 1000000L};
        nanosleep(&wait, nullptr);
    }
    const ssize_t written = next(fd, bytes, count);
    if (written > 0 && serial_open_wanted() && is_modem_pty(fd)) {
        const int saved = errno;
        char event[48];
        std::snprintf(event, sizeof event, "write %zd", written);
        log_event(event);
        errno = saved;
    }
    return written;
}

// The opens a program may reach for; each adds the kernel's raising of the lines.
extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    using OpenFunction = int (*)(const char*, int, ...);
    static const auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
    return opened(next(path, flags, mode));
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    using OpenFunction = int (*)(const char*, int, ...);
    static const auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open64"));
    return opened(next(path, flags, mode));
}

extern "C" int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    using OpenatFunction = int (*)(int, const char*, int, ...);
    static const auto next = reinterpret_cast<OpenatFunction>(dlsym(RTLD_NEXT, "openat"));
    return opened(next(directory, path, flags, mode));
}

// tcsetattr makes its ioctl inside the C library too (see tcflush below).
extern "C" int tcsetattr(int fd, int actions, const termios* settings) noexcept {
    using SetFunction = int (*)(int, int, const termios*);
    static const auto next = reinterpret_cast<SetFunction>(dlsym(RTLD_NEXT, "tcsetattr"));
    const int result = next(fd, actions, settings);
    if (result == 0) {
        log_flow_control(fd);
    }
    return result;
}

// tcflush makes its ioctl inside the C library, out of reach of the one above.
extern "C" int tcflush(int fd, int queue) noexcept {
    using FlushFunction = int (*)(int, int);
    static const auto next = reinterpret_cast<FlushFunction>(dlsym(RTLD_NEXT, "tcflush"));
    if (serial_open_wanted() && is_modem_pty(fd)) {
        char event[32];
        std::snprintf(event, sizeof event, "flush %d", queue);
        log_event(event);
    }
    return next(fd, queue);
}

// What _FORTIFY_SOURCE builds call for an open without O_CREAT.
extern "C" int __open_2(const char* path, int flags) {
    using OpenFunction = int (*)(const char*, int);
    static const auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "__open_2"));
    return opened(next(path, flags));
}

extern "C" int __open64_2(const char* path, int flags) {
    using OpenFunction = int (*)(const char*, int);
    static const auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "__open64_2"));
    return opened(next(path, flags));
}

// Closing the modem's pty: with HUPCL set the kernel drops DTR and RTS. The
// library counts the process's own descriptor as the last one: the server is
// the device's only user.
extern "C" int close(int fd) {
    using CloseFunction = int (*)(int);
    static const auto next = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
    if (serial_open_wanted() && is_modem_pty(fd)) {
        termios settings{};
        const bool hangup = tcgetattr(fd, &settings) == 0 && (settings.c_cflag & HUPCL) != 0;
        log_event(hangup ? "close HUPCL=1" : "close HUPCL=0");
        if (hangup) {
            guest_lines = 0;
            log_guest_lines(guest_lines);
        }
    }
    return next(fd);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    // The output a line that never sends holds.
    if (request == TIOCOUTQ && argument != nullptr && slow_device().output_held >= 0) {
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) &&
            info.st_rdev == slow_device().device) {
            *static_cast<int*>(argument) = slow_device().output_held;
            return 0;
        }
    }
    // A purge of the device's queues (tcflush), noted with the queue selector.
    if (request == TCFLSH && serial_open_wanted() && is_modem_pty(fd)) {
        char event[32];
        std::snprintf(event, sizeof event, "flush %ld", reinterpret_cast<long>(argument));
        log_event(event);
        return real_ioctl()(fd, request, argument);
    }
    // The settings set by ioctl itself (termios2 for any rate, as some servers do).
    if (request == TCSETS || request == TCSETSW || request == TCSETSF ||
        request == SET_TERMIOS2[0] || request == SET_TERMIOS2[1] || request == SET_TERMIOS2[2]) {
        const int result = real_ioctl()(fd, request, argument);
        if (result == 0) {
            log_flow_control(fd);
        }
        return result;
    }
    if (!is_modem_line_call(request) || argument == nullptr || !is_modem_pty(fd)) {
        return real_ioctl()(fd, request, argument);
    }
    answer_modem_line_call(request, static_cast<int*>(argument), modem_lines(), guest_lines);
    if (request != TIOCMGET) {
        log_guest_lines(guest_lines);
    }
    return 0;
}
