#include "platform/linux/ports/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/linux/process/escaped_text.h"
#include "platform/linux/process/number_text.h"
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
    return " -> " + hex_text(ax, 4) + "h";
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
    write_line(std::to_string(milliseconds_since_start()) + " " +
               hex_text(function_number(function), 2) + "h " + function_name(function) +
               " port=" + std::to_string(port) + rest);
}

void TraceDriver::note_continuation() {
    const Continuation last = last_continuation();
    if (last.count == continuations_noted_) {
        return;
    }
    continuations_noted_ = last.count;
    const auto since_start = [](std::uint64_t ns) {
        const std::uint64_t ms = ns / 1'000'000u;
        return std::to_string(ms > program_start_ms ? ms - program_start_ms : 0);
    };
    if (last.stopped_ns != 0) {
        write_line("# stopped at " + since_start(last.stopped_ns) + " ms, continued at " +
                   since_start(last.continued_ns) + " ms");
    } else {
        write_line("# continued at " + since_start(last.continued_ns) + " ms");
    }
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
    call_line(DriverFunction::set_line_parameters, port,
              (" value=" + hex_text(parameters, 2) + "h").c_str());
    return ax;
}

void TraceDriver::set_flow_control(std::uint16_t port, std::uint8_t mask) {
    inner_.set_flow_control(port, mask);
    call_line(DriverFunction::set_flow_control, port,
              (" value=" + hex_text(mask, 2) + "h").c_str());
}

std::uint16_t TraceDriver::status(std::uint16_t port) {
    std::uint16_t ax = inner_.status(port);
    call_line(DriverFunction::status, port, answer(ax).c_str());
    return ax;
}

void TraceDriver::set_dtr(std::uint16_t port, std::uint8_t on) {
    inner_.set_dtr(port, on);
    call_line(DriverFunction::set_dtr, port, (" on=" + std::to_string(on)).c_str());
}

std::uint16_t TraceDriver::transmit(std::uint16_t port, std::uint8_t character) {
    std::uint16_t ax = inner_.transmit(port, character);
    call_line(DriverFunction::transmit, port, (" char=" + std::to_string(character)).c_str());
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
