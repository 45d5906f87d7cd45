// The modem's side of the emulated UART's modem lines, loaded into the
// emulator with LD_PRELOAD: TIOCMGET on the host pty that plays the modem is
// answered from a control file (so the harness sets carrier detect, also
// while a program runs in the guest), and every TIOCMSET (the guest's DTR and
// RTS) is appended to a timeline with a monotonic time stamp.
//
// Environment: LINEGATE_VM_PTY the pty's path, LINEGATE_VM_CONTROL the control
// file (words among "CD DSR CTS RI"; missing or empty: no line raised),
// LINEGATE_VM_TIMELINE the timeline ("<seconds> lines DTR=<0|1> RTS=<0|1>").
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction real_ioctl() {
    static IoctlFunction function = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return function;
}

// The lines the guest drives, as it last set them.
int guest_lines = 0;

bool is_modem_pty(int fd) {
    const char* path = std::getenv("LINEGATE_VM_PTY");
    struct stat wanted {};
    struct stat actual {};
    if (path == nullptr || stat(path, &wanted) != 0 || fstat(fd, &actual) != 0) {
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
        return 0;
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

void log_guest_lines(int lines) {
    const char* path = std::getenv("LINEGATE_VM_TIMELINE");
    if (path == nullptr) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    int length = std::snprintf(line, sizeof line, "%lld.%06ld lines DTR=%d RTS=%d\n",
                               static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
                               (lines & TIOCM_DTR) != 0 ? 1 : 0, (lines & TIOCM_RTS) != 0 ? 1 : 0);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // One write per line, so that lines of several writers never mix.
        if (write(fd, line, static_cast<std::size_t>(length)) != length) {
            std::fputs("modem lines: timeline write failed\n", stderr);
        }
        close(fd);
    }
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const bool modem_call =
        request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (!modem_call || argument == nullptr || !is_modem_pty(fd)) {
        return real_ioctl()(fd, request, argument);
    }
    int* bits = static_cast<int*>(argument);
    const int driven = TIOCM_DTR | TIOCM_RTS;
    switch (request) {
        case TIOCMGET:
            *bits = modem_lines() | guest_lines;
            return 0;
        case TIOCMSET:
            guest_lines = *bits & driven;
            break;
        case TIOCMBIS:
            guest_lines |= *bits & driven;
            break;
        default:
            guest_lines &= ~(*bits & driven);
            break;
    }
    log_guest_lines(guest_lines);
    return 0;
}
