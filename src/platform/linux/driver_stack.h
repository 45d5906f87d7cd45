// The drivers the program runs on, put together from its environment: the
// port directory (LINEGATE_PORTS, LINEGATE_LOCK_DIR) and, with LINEGATE_TRACE,
// the trace in front of it.
#pragma once

#include <memory>
#include <string>

#include "modem/fossil_driver.h"
#include "platform/linux/port_directory.h"
#include "platform/linux/trace.h"

namespace linegate::linux_platform {

class DriverStack {
  public:
    // ports: value of LINEGATE_PORTS or nullptr; trace_path: value of LINEGATE_TRACE or nullptr.
    DriverStack(const char* ports, const char* trace_path);
    ~DriverStack();
    DriverStack(const DriverStack&) = delete;
    DriverStack& operator=(const DriverStack&) = delete;

    linegate::FossilDriver& driver();  // the trace decorator when tracing, else the port directory
    // Called after the screen has ended (terminal given back), before exit: writes the one-line
    // stderr note when the trace could not be opened.
    void report_after_screen();

    PortDirectory& directory() { return *directory_; }

  private:
    std::unique_ptr<PortDirectory> directory_;
    std::unique_ptr<TraceDriver> trace_;
    std::string trace_problem_;  // the stderr note, made when the trace fails to open
    volatile bool reported_ = false;
};

// The lock directories: LINEGATE_LOCK_DIR (colon-separated) when set and not
// empty, else /run/lock and /var/lock.
std::vector<std::string> lock_directories_from(const char* value);

}  // namespace linegate::linux_platform
