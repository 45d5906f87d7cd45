/*
 * Builds the port directory and, when a trace path is given, a trace driver around it, then hands
 * out the outer one. The directory's notes also go to the trace, which ties the two together until
 * destruction. Standard error gets two separate messages: a trace problem, written at most once,
 * and the refusal reason, which depends on the exit status.
 */
#include "platform/linux/driver_stack.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "console/exit_status.h"
#include "platform/linux/base/escaped_text.h"
#include "platform/linux/base/write_all.h"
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
        // Empty pieces are skipped: "/a::/b" gives "/a" and "/b", and a trailing colon adds
        // nothing. Without a colon, substr takes all that is left.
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

DriverStack::DriverStack(const char* ports, const char* trace_path)
    : directory_(std::make_unique<PortDirectory>(
          ports, lock_directories_from(std::getenv("LINEGATE_LOCK_DIR")))) {
    if (trace_path == nullptr || *trace_path == '\0') {
        return;
    }
    trace_ = std::make_unique<TraceDriver>(*directory_, trace_path);
    directory_->set_notes(trace_.get());
    if (!trace_->opened()) {
        trace_problem_ = "linegate: cannot open the trace file " + escaped_text(trace_->path()) +
                         ": " + std::strerror(trace_->open_error()) + "\n";
    }
    trace_->note("linegate pid=" + std::to_string(getpid()) +
                 " LINEGATE_PORTS=" + (ports == nullptr ? "(unset)" : ports));
}

DriverStack::~DriverStack() {
    // Members are destroyed in reverse order, trace_ before directory_, so the directory must let
    // go of its pointer to the trace first.
    directory_->set_notes(nullptr);
}

FossilDriver& DriverStack::driver() {
    if (trace_) {
        return *trace_;
    }
    return *directory_;
}

// May run from a signal handler among the cleanups: the message was made
// when the trace failed to open or to grow, and only write(2) is called here.
void DriverStack::report_after_screen() {
    const std::string* problem = &trace_problem_;
    // A failure while writing the trace takes the place of the message about opening it.
    if (trace_ && trace_->write_problem() != nullptr) {
        problem = trace_->write_problem();
    }
    if (reported_ || problem->empty()) {
        return;
    }
    // Set before the write, so that a second call, even from a signal during it, prints nothing.
    reported_ = true;
    ssize_t ignored = write(STDERR_FILENO, problem->data(), problem->size());
    (void)ignored;
}

std::string DriverStack::refusal_report(int status) const {
    // A stored refusal explains only this exit status; with others it stays untold.
    if (status != static_cast<int>(linegate::ExitStatus::driver_not_responding)) {
        return "";
    }
    const std::string refusal = directory_->refusal();
    if (refusal.empty()) {
        return "";
    }
    return "linegate: " + escaped_text(refusal) + "\n";
}

void DriverStack::report_refusal(int status) const {
    std::string line = refusal_report(status);
    // Without the empty test, a run with nothing to report would still write a bare "<3>".
    if (error_to_journal_ && !line.empty()) {
        // The priority prefix that journald reads at the start of a line.
        line.insert(0, "<3>");
    }
    write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace linegate::linux_platform
