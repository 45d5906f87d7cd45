// What the host runs last on a normal end, once everything has been
// restored: the last word on the exit status, and the line standard error
// gets about it.
#pragma once

namespace linegate::linux_platform {

class ExitReport {
  public:
    virtual ~ExitReport() = default;
    // `status` is the status the run ended with; answers the one the process ends with.
    virtual int report_exit(int status) = 0;
};

}  // namespace linegate::linux_platform
