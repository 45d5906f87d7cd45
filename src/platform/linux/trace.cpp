/*
 * Passes each driver call through to an inner driver, then appends one text line about it to a
 * trace file. The driver methods build their own ending for the line and give it to call_line,
 * which first reports a new stop or continuation of the process and then hands the line to
 * write_line. Times are milliseconds since the program loaded, on the monotonic clock. A failure
 * to open or write the file is kept in members, and the driver calls carry on without a trace.
 */
#include "platform/linux/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/linux/base/escaped_text.h"
#include "platform/linux/base/write_all.h"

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

}  // namespace

std::uint64_t milliseconds_since_start() {
    return monotonic_ms() - program_start_ms;
}

TraceDriver::TraceDriver(FossilDriver& inner, const char* path) : inner_(inner), path_(path) {
    // O_APPEND keeps what the file already holds and puts each write at its end; O_NOCTTY stops a
    // terminal named as the path from becoming the controlling one.
    fd_ = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd_ < 0) {
        open_error_ = errno;
    }
}

TraceDriver::~TraceDriver() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// One write per line, so that each line is in the file as soon as its call is
// made and lines of several writers never interleave.
void TraceDriver::write_line(std::string line) {
    // After the first failed write nothing more is tried, so write_problem_ keeps describing that
    // failure.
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
    // Continuations are told apart by their count alone: if it went from 1 to 3 between two calls,
    // one line is written, not two.
    if (last.count == continuations_noted_) {
        return;
    }
    continuations_noted_ = last.count;
    const auto since_start = [](std::uint64_t ns) {
        // With program_start_ms at 5000, 7,250,900,000 ns becomes 7250 ms and is printed as 2250;
        // an earlier instant gives 0 instead of wrapping round to a huge unsigned number.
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
    // The '#' sets notes apart from call lines, which start with a digit.
    write_line("# " + escaped_text(text));
}

std::uint16_t TraceDriver::initialise(std::uint16_t port, std::uint16_t bx) {
    // The inner call comes first because its answer goes into the line; the time printed is
    // therefore taken after it returned, and a call that never returns leaves no line.
    std::uint16_t ax = inner_.initialise(port, bx);
    call_line(DriverFunction::initialise, port, answer(ax).c_str());
    return ax;
}

std::uint16_t TraceDriver::set_line_parameters(std::uint16_t port, std::uint8_t parameters) {
    std::uint16_t ax = inner_.set_line_parameters(port, parameters);
    char rest[24];
    (void)std::snprintf(rest, sizeof rest, " value=%02Xh", static_cast<unsigned>(parameters));
    // The line shows the value sent, not the ax that came back; transmit does the same, while
    // initialise and status print their answer.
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
