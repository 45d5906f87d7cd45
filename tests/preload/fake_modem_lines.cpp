// Preloaded into the program by end-to-end tests: gives pseudo-terminals the
// modem lines of a serial port (DTR and RTS as last set, DSR and CTS up, no
// carrier; E2E_MODEM_NO_DSR=1 lowers DSR), so that the serial-device path,
// with its locks and its restored settings, runs for real without serial
// hardware. With E2E_MODEM_DEVICE=PATH and E2E_MODEM_BYTE_MS=N, each write to
// that device first waits N ms, as a slow line would, so that a test can send
// a signal in the middle of a command.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>

namespace {

// Majors of the pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned PTY_SLAVE_FIRST_MAJOR = 136;
constexpr unsigned PTY_SLAVE_LAST_MAJOR = 143;

// With E2E_MODEM_NO_DSR=1, DSR is low: a modem switched off or not connected.
int modem_lines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS |
                  (std::getenv("E2E_MODEM_NO_DSR") != nullptr ? 0 : TIOCM_DSR);

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction next_ioctl() {
    static const auto function = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return function;
}

bool is_pty_slave(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const unsigned device_major = major(info.st_rdev);
    return device_major >= PTY_SLAVE_FIRST_MAJOR && device_major <= PTY_SLAVE_LAST_MAJOR;
}

using WriteFunction = ssize_t (*)(int, const void*, size_t);

WriteFunction next_write() {
    static const auto function = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    return function;
}

// The device whose writes wait, and how long (0: none).
struct SlowDevice {
    dev_t device = 0;
    long byte_ms = 0;
};

const SlowDevice& slow_device() {
    static const SlowDevice slow = [] {
        SlowDevice found;
        const char* path = std::getenv("E2E_MODEM_DEVICE");
        const char* ms = std::getenv("E2E_MODEM_BYTE_MS");
        struct stat info {};
        if (path != nullptr && ms != nullptr && stat(path, &info) == 0 && S_ISCHR(info.st_mode)) {
            found.device = info.st_rdev;
            found.byte_ms = std::strtol(ms, nullptr, 10);
        }
        return found;
    }();
    return slow;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    const SlowDevice& slow = slow_device();
    struct stat info {};
    if (slow.byte_ms > 0 && fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) &&
        info.st_rdev == slow.device) {
        const timespec wait{slow.byte_ms / 1000, (slow.byte_ms % 1000) * 1000000L};
        nanosleep(&wait, nullptr);
    }
    return next_write()(fd, bytes, count);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (is_pty_slave(fd) && argument != nullptr) {
        auto* lines = static_cast<int*>(argument);
        // DSR, CTS and carrier are the modem's; only DTR and RTS can be set.
        constexpr int settable = TIOCM_DTR | TIOCM_RTS;
        switch (request) {
            case TIOCMGET:
                *lines = modem_lines;
                return 0;
            case TIOCMBIS:
                modem_lines |= *lines & settable;
                return 0;
            case TIOCMBIC:
                modem_lines &= ~(*lines & settable);
                return 0;
            case TIOCMSET:
                modem_lines = (modem_lines & ~settable) | (*lines & settable);
                return 0;
            default:
                break;
        }
    }
    return next_ioctl()(fd, request, argument);
}
