// The drivers the program runs on, put together from its environment: the
// port directory (LINEGATE_PORTS, LINEGATE_LOCK_DIR) and, with LINEGATE_TRACE,
// the trace in front of it.
#pragma once

#include <memory>
#include <string>

#include "modem/fossil_driver.h"
#include "platform/linux/ports/port_directory.h"
#include "platform/linux/ports/trace.h"

namespace linegate::linux_platform {

class DriverStack {
  public:
    // ports: value of LINEGATE_PORTS or nullptr; trace_path: value of LINEGATE_TRACE or nullptr.
    DriverStack(const char* ports, const char* trace_path);
    ~DriverStack();
    DriverStack(const DriverStack&) = delete;
    DriverStack& operator=(const DriverStack&) = delete;

    linegate::FossilDriver& driver();  // the trace decorator when tracing, else the port directory
    // Called after the screen has ended (terminal restored), before exit: writes the one-line
    // stderr note when the trace could not be opened or a line of it could not be written.
    void report_after_screen();
    // The line for standard error after a run that ended with `status`: on the
    // not-responding outcome, why the port was refused ("linegate: port 3
    // (/dev/ttyS2): Permission denied"), control bytes escaped; else empty.
    std::string refusal_report(int status) const;
    // Writes refusal_report(status) to standard error; to the journal with the
    // priority prefix "<3>" (error), so that the journal files it at that priority.
    void report_refusal(int status) const;
    // Whether standard error is the journal (journal_stream.h).
    void set_error_to_journal(bool journal) { error_to_journal_ = journal; }

    // How a run that ended with `status` ends: when the command was sent, the
    // modem's answer decides between command_sent and command_not_confirmed
    // (an ERROR always; with expect_ok, anything but OK), and `line` says why
    // for standard error; a call in progress says so there too; else
    // `status` and refusal_report(status).
    struct Ending {
        int status;
        std::string line;
    };
    Ending ending(int status) const;
    // Writes ending(status)'s line as report_refusal does and answers its status.
    int report_ending(int status) const;
    // LINEGATE_EXPECT_OK=1: the command counts as confirmed only on OK.
    void set_expect_ok(bool expect_ok) { expect_ok_ = expect_ok; }

    PortDirectory& directory() { return *directory_; }

  private:
    // Writes a reason line to standard error, with the journal's prefix there.
    void write_reason(std::string line) const;

    std::unique_ptr<PortDirectory> directory_;
    std::unique_ptr<TraceDriver> trace_;
    std::string trace_problem_;  // the stderr note, made when the trace fails to open
    volatile bool reported_ = false;
    bool expect_ok_ = false;
    bool error_to_journal_ = false;
};

// The lock directories: those LINEGATE_LOCK_DIR names (colon-separated, empty
// entries ignored), else /run/lock and /var/lock.
std::vector<std::string> lock_directories_from(const char* value);

}  // namespace linegate::linux_platform
