// The drivers the program runs on, put together from its environment: the
// port directory (LINEGATE_PORTS, LINEGATE_LOCK_DIR) and, with LINEGATE_TRACE,
// the trace in front of it; at the end of the run, the reason line and the
// final status (LINEGATE_EXPECT_OK).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "modem/fossil_driver.h"
#include "platform/linux/driver/note_sink.h"
#include "platform/linux/ports/exit_decision.h"
#include "platform/linux/ports/port_directory.h"
#include "platform/linux/ports/trace.h"
#include "platform/linux/process/exit_report.h"

namespace linegate::linux_platform {

// The environment the drivers are put together from, as main reads it; an
// unset variable is nullptr.
struct DriverEnvironment {
    const char* ports = nullptr;      // LINEGATE_PORTS
    const char* trace = nullptr;      // LINEGATE_TRACE
    const char* lock_dir = nullptr;   // LINEGATE_LOCK_DIR
    const char* expect_ok = nullptr;  // LINEGATE_EXPECT_OK: "1" counts only OK as confirmed
};

class DriverStack : public ExitReport, private NoteSink {
  public:
    explicit DriverStack(const DriverEnvironment& environment);
    ~DriverStack() override;
    DriverStack(const DriverStack&) = delete;
    DriverStack& operator=(const DriverStack&) = delete;

    linegate::FossilDriver& driver();  // the trace decorator when tracing, else the port directory
    // Runs among the cleanups, after the screen has ended (terminal restored),
    // on every way out: writes the one-line stderr note when the trace could
    // not be opened or a line of it could not be written.
    void report_after_screen();
    // Whether standard error is the journal (journal_stream.h).
    void set_error_to_journal(bool journal) { error_to_journal_ = journal; }

    // How a run that ended with `status` ends (exit_decision.h), from the
    // facts of the port that was initialised last: the status the process
    // ends with, and the reason standard error gets, if any.
    ExitDecision decide_exit(int status) const;
    // Writes decide_exit(status)'s reason line (reason_line: "linegate: port 3
    // (/dev/ttyS2): Permission denied", control bytes escaped, with the
    // journal's priority prefix when standard error is the journal) to
    // standard error, and answers its status.
    int report_exit(int status) override;

    PortDirectory& directory() { return *directory_; }

  private:
    static void after_screen_cleanup(void* context);
    // The directory's notes, and its drivers': into the trace, when there is one.
    void note(std::string_view text) override;

    // Declared first, so that it outlives the directory: what a driver notes
    // as it closes still reaches it.
    std::unique_ptr<TraceDriver> trace_;
    std::unique_ptr<PortDirectory> directory_;
    std::string trace_problem_;  // the stderr note, made when the trace fails to open
    volatile bool reported_ = false;
    bool expect_ok_ = false;
    bool error_to_journal_ = false;
    int cleanup_id_ = -1;
};

}  // namespace linegate::linux_platform
