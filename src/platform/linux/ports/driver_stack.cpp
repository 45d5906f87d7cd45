#include "platform/linux/ports/driver_stack.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/process/cleanup.h"
#include "platform/linux/process/escaped_text.h"
#include "platform/linux/process/write_all.h"
#include "platform/linux/serial/uucp_lock.h"

namespace linegate::linux_platform {

std::vector<std::string> lock_directories_from(const char* value) {
    if (value == nullptr || *value == '\0') {
        return default_lock_directories();
    }
    std::vector<std::string> directories;
    std::string_view rest = value;
    for (;;) {
        std::size_t colon = rest.find(':');
        if (colon != 0 && !rest.empty()) {
            directories.emplace_back(rest.substr(0, colon));
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    // A value that names no directory (":") must not switch lock checking off.
    if (directories.empty()) {
        return default_lock_directories();
    }
    return directories;
}

DriverStack::DriverStack(const DriverEnvironment& environment)
    : directory_(std::make_unique<PortDirectory>(environment.ports,
                                                 lock_directories_from(environment.lock_dir))),
      expect_ok_(environment.expect_ok != nullptr && std::strcmp(environment.expect_ok, "1") == 0) {
    // The note goes out after the terminal has been restored: registered
    // before the terminal's own entry, it runs after it.
    cleanup_id_ = register_cleanup(report_after_screen, this);
    const char* trace_path = environment.trace;
    if (trace_path == nullptr || *trace_path == '\0') {
        return;
    }
    trace_ = std::make_unique<TraceDriver>(*directory_, trace_path);
    directory_->set_notes(trace_.get());
    if (!trace_->opened()) {
        trace_problem_ = "linegate: cannot open the trace file " + escaped_text(trace_->path()) +
                         ": " + trace_->open_problem() + "\n";
    }
    trace_->note("linegate pid=" + std::to_string(getpid()) + " LINEGATE_PORTS=" +
                 (environment.ports == nullptr ? "(unset)" : environment.ports));
}

DriverStack::~DriverStack() {
    directory_->set_notes(nullptr);
    if (cleanup_id_ >= 0) {
        unregister_cleanup(cleanup_id_);
    }
}

FossilDriver& DriverStack::driver() {
    if (trace_) {
        return *trace_;
    }
    return *directory_;
}

void DriverStack::report_after_screen(void* context) {
    static_cast<DriverStack*>(context)->report_after_screen();
}

// May run from a signal handler among the cleanups: the message was made
// when the trace failed to open or to grow, and only write(2) is called here.
void DriverStack::report_after_screen() {
    const std::string* problem = &trace_problem_;
    if (trace_ && trace_->write_problem() != nullptr) {
        problem = trace_->write_problem();
    }
    if (reported_ || problem->empty()) {
        return;
    }
    reported_ = true;
    ssize_t ignored = write(STDERR_FILENO, problem->data(), problem->size());
    (void)ignored;
}

DriverStack::Ending DriverStack::ending(int status) const {
    const RunEnding end = decide_ending(status, directory_->end_facts(), expect_ok_);
    return {end.status, end.reason.empty() ? "" : "linegate: " + escaped_text(end.reason) + "\n"};
}

int DriverStack::report_end(int status) {
    Ending end = ending(status);
    if (error_to_journal_ && !end.line.empty()) {
        // The priority prefix that journald reads at the start of a line.
        end.line.insert(0, "<3>");
    }
    write_all(STDERR_FILENO, end.line.data(), end.line.size());
    return end.status;
}

}  // namespace linegate::linux_platform
