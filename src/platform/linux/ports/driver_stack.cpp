/*
 * Puts the port directory and the optional trace together and reports how the run ended. Calls
 * from the program enter through driver(), which is the trace when there is one and the directory
 * otherwise; the directory's notes come back through note() into the same trace. Trace trouble is
 * told by a registered cleanup, while report_exit turns the core's status and the directory's port
 * facts into the reason line and the final status.
 */
#include "platform/linux/ports/driver_stack.h"

#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/linux/driver/driver_kind.h"
#include "platform/linux/process/cleanup.h"
#include "platform/linux/process/escaped_text.h"
#include "platform/linux/process/write_all.h"

namespace linegate::linux_platform {

// trace_ is declared before directory_ and so is already null here: a note made while the
// directory is being built finds no trace and is dropped.
DriverStack::DriverStack(const DriverEnvironment& environment)
    : directory_(std::make_unique<PortDirectory>(
          environment.ports,
          DriverSettings{environment.lock_dir == nullptr ? "" : environment.lock_dir},
          static_cast<NoteSink*>(this))),
      expect_ok_(environment.expect_ok != nullptr && std::strcmp(environment.expect_ok, "1") == 0) {
    // The note goes out after the terminal has been restored: registered
    // before the terminal's own entry, it runs after it.
    cleanup_id_ = register_cleanup(after_screen_cleanup, this);
    const char* trace_path = environment.trace;
    if (trace_path == nullptr || *trace_path == '\0') {
        return;
    }
    trace_ = std::make_unique<TraceDriver>(*directory_, trace_path);
    // A trace that failed to open stays in place, and driver() still returns it.
    if (!trace_->opened()) {
        trace_problem_ = "linegate: cannot open the trace file " + escaped_text(trace_->path()) +
                         ": " + trace_->open_problem() + "\n";
    }
    trace_->note("linegate pid=" + std::to_string(getpid()) + " LINEGATE_PORTS=" +
                 (environment.ports == nullptr ? "(unset)" : environment.ports));
}

DriverStack::~DriverStack() {
    // The registered entry holds a pointer to this object, so it has to go before the members are
    // destroyed.
    if (cleanup_id_ >= 0) {
        unregister_cleanup(cleanup_id_);
    }
}

void DriverStack::note(std::string_view text) {
    if (trace_) {
        trace_->note(text);
    }
}

FossilDriver& DriverStack::driver() {
    if (trace_) {
        return *trace_;
    }
    return *directory_;
}

void DriverStack::after_screen_cleanup(void* context) {
    static_cast<DriverStack*>(context)->report_after_screen();
}

// May run from a signal handler among the cleanups: the message was made
// when the trace failed to open or to grow, and only write(2) is called here.
void DriverStack::report_after_screen() {
    const std::string* problem = &trace_problem_;
    // A write problem takes the place of the message about opening.
    if (trace_ && trace_->write_problem() != nullptr) {
        problem = trace_->write_problem();
    }
    if (reported_ || problem->empty()) {
        return;
    }
    // Set before the write, so that a second call, even one from a signal during the write, prints
    // nothing more.
    reported_ = true;
    ssize_t ignored = write(STDERR_FILENO, problem->data(), problem->size());
    (void)ignored;
}

ExitDecision DriverStack::decide_exit(int status) const {
    // The namespace is spelled out because the plain name would find this member function, which
    // takes one argument.
    return linux_platform::decide_exit(status, directory_->port_facts(), expect_ok_);
}

int DriverStack::report_exit(int status) {
    const ExitDecision decision = decide_exit(status);
    const std::string line = reason_line(decision, error_to_journal_);
    write_all(STDERR_FILENO, line.data(), line.size());
    return decision.status;
}

}  // namespace linegate::linux_platform
