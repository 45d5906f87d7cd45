// Preloaded into the program by end-to-end tests: gives pseudo-terminals the
// modem lines of a serial port (DTR and RTS as last set, DSR and CTS up, no
// carrier), so that the serial-device road, with its locks and its giving
// back, runs for real without serial hardware.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdarg>

namespace {

// Majors of the pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned PTY_SLAVE_FIRST_MAJOR = 136;
constexpr unsigned PTY_SLAVE_LAST_MAJOR = 143;

int modem_lines = TIOCM_DTR | TIOCM_RTS | TIOCM_DSR | TIOCM_CTS;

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

}  // namespace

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
