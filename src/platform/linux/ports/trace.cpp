#include "platform/linux/ports/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/linux/process/escaped_text.h"
#include "platform/linux/process/write_all.h"

namespace linegate::linux_platform {
namespace {

std::uint64_t monotonic_ms() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Taken while the program loads, before main runs.
const std::uint64_t program_start_ms = monotonic_ms();

std::string answer(std::uint16_t ax) {
    char text[16];
    (void)std::snprintf(text, sizeof text, " -> %04Xh", static_cast<unsigned>(ax));
    return text;
}

// What a path that is not a regular file is, for the report.
const char* kind_of(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFLNK:
            return "a symbolic link";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFDIR:
            return "a directory";
        case S_IFSOCK:
            return "a socket";
        default:
            return "of an unknown kind";
    }
}

std::string not_regular(mode_t mode) {
    return std::string("it is ") + kind_of(mode) + ", not a regular file";
}

// Opens the trace for appending, creating it if missing, and keeps it only
// when it is a regular file. The path often lies in a folder that others can
// write to (/tmp), so what is planted there must neither take the program's
// lines nor stop it: a symbolic link is not followed, and the open does not
// wait for a FIFO's reader. On failure returns -1 and sets `problem`.
int open_trace(const char* path, std::string& problem) {
    int fd = open(
        path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        const int error = errno;
        // A link (ELOOP), a FIFO without a reader or a socket (ENXIO), a
        // directory (EISDIR): named by what is there, for the report.
        struct stat found {};
        if ((error == ELOOP || error == ENXIO || error == EISDIR) && lstat(path, &found) == 0 &&
            !S_ISREG(found.st_mode)) {
            problem = not_regular(found.st_mode);
        } else {
            problem = std::strerror(error);
        }
        return -1;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
        problem = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(opened.st_mode)) {
        problem = not_regular(opened.st_mode);
        close(fd);
        return -1;
    }
    // Writes to a regular file never wait anyway; cleared so that none can
    // fail with EAGAIN.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        problem = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::uint64_t milliseconds_since_start() {
    return monotonic_ms() - program_start_ms;
}

TraceDriver::TraceDriver(FossilDriver& inner, const char* path) : inner_(inner), path_(path) {
    fd_ = open_trace(path, open_problem_);
}

TraceDriver::~TraceDriver() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// One write per line, so that each line is in the file as soon as its call is
// made and lines of several writers never interleave.
void TraceDriver::write_line(std::string line) {
    if (fd_ < 0 || write_failed_ != 0) {
        return;
    }
    line.push_back('\n');
    // A trace that cannot be written never changes the outcome.
    if (!write_all(fd_, line.data(), line.size())) {
        write_problem_ = "linegate: cannot write the trace file " + escaped_text(path_) + ": " +
                         std::strerror(errno) + "\n";
        write_failed_ = 1;
    }
}

void TraceDriver::call_line(DriverFunction function, std::uint16_t port, const char* rest) {
    note_continuation();
    char head[96];
    (void)std::snprintf(head, sizeof head, "%llu %02Xh %s port=%u",
                        static_cast<unsigned long long>(milliseconds_since_start()),
                        static_cast<unsigned>(function_number(function)), function_name(function),
                        static_cast<unsigned>(port));
    write_line(std::string(head) + rest);
}

void TraceDriver::note_continuation() {
    const Continuation last = last_continuation();
    if (last.count == continuations_noted_) {
        return;
    }
    continuations_noted_ = last.count;
    const auto since_start = [](std::uint64_t ns) {
        const std::uint64_t ms = ns / 1'000'000u;
        return static_cast<unsigned long long>(ms > program_start_ms ? ms - program_start_ms : 0);
    };
    char text[96];
    if (last.stopped_ns != 0) {
        (void)std::snprintf(text, sizeof text, "# stopped at %llu ms, continued at %llu ms",
                            since_start(last.stopped_ns), since_start(last.continued_ns));
    } else {
        (void)std::snprintf(text, sizeof text, "# continued at %llu ms",
                            since_start(last.continued_ns));
    }
    write_line(text);
}

void TraceDriver::note(std::string_view text) {
    write_line("# " + escaped_text(text));
}

std::uint16_t TraceDriver::initialise(std::uint16_t port, std::uint16_t bx) {
    std::uint16_t ax = inner_.initialise(port, bx);
    call_line(DriverFunction::initialise, port, answer(ax).c_str());
    return ax;
}

std::uint16_t TraceDriver::set_line_parameters(std::uint16_t port, std::uint8_t parameters) {
    std::uint16_t ax = inner_.set_line_parameters(port, parameters);
    char rest[24];
    (void)std::snprintf(rest, sizeof rest, " value=%02Xh", static_cast<unsigned>(parameters));
    call_line(DriverFunction::set_line_parameters, port, rest);
    return ax;
}

void TraceDriver::set_flow_control(std::uint16_t port, std::uint8_t mask) {
    inner_.set_flow_control(port, mask);
    char rest[24];
    (void)std::snprintf(rest, sizeof rest, " value=%02Xh", static_cast<unsigned>(mask));
    call_line(DriverFunction::set_flow_control, port, rest);
}

std::uint16_t TraceDriver::status(std::uint16_t port) {
    std::uint16_t ax = inner_.status(port);
    call_line(DriverFunction::status, port, answer(ax).c_str());
    return ax;
}

void TraceDriver::set_dtr(std::uint16_t port, std::uint8_t on) {
    inner_.set_dtr(port, on);
    char rest[24];
    (void)std::snprintf(rest, sizeof rest, " on=%u", static_cast<unsigned>(on));
    call_line(DriverFunction::set_dtr, port, rest);
}

std::uint16_t TraceDriver::transmit(std::uint16_t port, std::uint8_t character) {
    std::uint16_t ax = inner_.transmit(port, character);
    char rest[24];
    (void)std::snprintf(rest, sizeof rest, " char=%u", static_cast<unsigned>(character));
    call_line(DriverFunction::transmit, port, rest);
    return ax;
}

void TraceDriver::purge_input(std::uint16_t port) {
    inner_.purge_input(port);
    call_line(DriverFunction::purge_input, port);
}

void TraceDriver::deinitialise(std::uint16_t port) {
    inner_.deinitialise(port);
    call_line(DriverFunction::deinitialise, port);
}

}  // namespace linegate::linux_platform
