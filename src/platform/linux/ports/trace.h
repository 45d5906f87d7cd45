// The driver trace: a FossilDriver that passes every call on and appends one
// line per call to a file as it happens, "<ms> <fn>h <name> port=<DX>
// [key=value ...] [-> <AX>h]", and the drivers' notes as lines starting "#";
// a stop and continue of the process since the call before is noted before a
// call as "# stopped at <ms> ms, continued at <ms> ms".
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "modem/driver_function.h"
#include "modem/fossil_driver.h"
#include "platform/linux/driver/note_sink.h"
#include "platform/linux/process/job_control.h"

namespace linegate::linux_platform {

class TraceDriver : public FossilDriver, public NoteSink {
  public:
    // Opens `path` for appending (created if missing); a symbolic link, a
    // FIFO, a device or a directory there is not opened. When it cannot be
    // opened the calls still pass on and nothing is written.
    TraceDriver(FossilDriver& inner, const char* path);
    ~TraceDriver() override;
    TraceDriver(const TraceDriver&) = delete;
    TraceDriver& operator=(const TraceDriver&) = delete;

    bool opened() const { return fd_ >= 0; }
    // Why the file did not open ("No such file or directory", "it is a FIFO,
    // not a regular file"); empty when it opened.
    const std::string& open_problem() const { return open_problem_; }
    const std::string& path() const { return path_; }

    std::uint16_t initialise(std::uint16_t port, std::uint16_t bx) override;
    std::uint16_t set_line_parameters(std::uint16_t port, std::uint8_t parameters) override;
    void set_flow_control(std::uint16_t port, std::uint8_t mask) override;
    std::uint16_t status(std::uint16_t port) override;
    void set_dtr(std::uint16_t port, std::uint8_t on) override;
    std::uint16_t transmit(std::uint16_t port, std::uint8_t character) override;
    void purge_input(std::uint16_t port) override;
    void deinitialise(std::uint16_t port) override;
    bool device_fault(std::uint16_t port) override { return inner_.device_fault(port); }
    // Passed on without a line: they are no driver functions.
    void begin_command() override { inner_.begin_command(); }
    void end_command() override { inner_.end_command(); }

    // Writes "# <text>", the text escaped as escaped_text does.
    void note(std::string_view text) override;

    // After a line could not be written (the file at its size limit, a full
    // disk): the one-line report for standard error, else nullptr. No line is
    // written after the first that fails, so the trace stays a clean record of
    // the run's start. Safe to call from a signal handler.
    const std::string* write_problem() const {
        return write_failed_ != 0 ? &write_problem_ : nullptr;
    }

  private:
    // Writes "<ms> <fn>h <name> port=<port><rest>".
    void call_line(DriverFunction function, std::uint16_t port, const char* rest = "");
    void write_line(std::string line);
    // The note of the last continue, when there has been one since the last call.
    void note_continuation();

    FossilDriver& inner_;
    std::string path_;
    int fd_ = -1;
    std::string open_problem_;
    std::string write_problem_;
    volatile std::sig_atomic_t write_failed_ = 0;
    // Continues before the trace was opened are not its to note.
    unsigned continuations_noted_ = last_continuation().count;
};

// Whole milliseconds since the program started.
std::uint64_t milliseconds_since_start();

}  // namespace linegate::linux_platform
