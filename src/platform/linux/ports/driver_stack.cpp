#include "platform/linux/ports/driver_stack.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "console/exit_status.h"
#include "platform/linux/driver/modem_answer.h"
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

DriverStack::DriverStack(const char* ports, const char* trace_path)
    : directory_(std::make_unique<PortDirectory>(
          ports, lock_directories_from(std::getenv("LINEGATE_LOCK_DIR")))) {
    const char* expect_ok = std::getenv("LINEGATE_EXPECT_OK");
    expect_ok_ = expect_ok != nullptr && std::strcmp(expect_ok, "1") == 0;
    if (trace_path == nullptr || *trace_path == '\0') {
        return;
    }
    trace_ = std::make_unique<TraceDriver>(*directory_, trace_path);
    directory_->set_notes(trace_.get());
    if (!trace_->opened()) {
        trace_problem_ = "linegate: cannot open the trace file " + escaped_text(trace_->path()) +
                         ": " + trace_->open_problem() + "\n";
    }
    trace_->note("linegate pid=" + std::to_string(getpid()) +
                 " LINEGATE_PORTS=" + (ports == nullptr ? "(unset)" : ports));
}

DriverStack::~DriverStack() {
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

std::string DriverStack::refusal_report(int status) const {
    if (status != static_cast<int>(linegate::ExitStatus::driver_not_responding)) {
        return "";
    }
    const std::string refusal = directory_->refusal();
    if (refusal.empty()) {
        return "";
    }
    return "linegate: " + escaped_text(refusal) + "\n";
}

DriverStack::Ending DriverStack::ending(int status) const {
    if (status == static_cast<int>(linegate::ExitStatus::carrier_detected)) {
        // A refusal too: said on standard error (and so in the journal at
        // priority err), not only on the screen.
        return {status,
                "linegate: " +
                    escaped_text(directory_->last_port_label() +
                                 ": carrier detected: a call is in progress; nothing sent") +
                    "\n"};
    }
    const PortDriver::Answer* answer = directory_->last_answer();
    if (status != static_cast<int>(linegate::ExitStatus::command_sent) || answer == nullptr ||
        !answer->taken) {
        return {status, refusal_report(status)};
    }
    const AnswerJudgement judged = judge_modem_answer(answer->bytes, answer->command);
    std::string why;
    if (judged.verdict == AnswerVerdict::refused) {
        why = "the modem answered " + (judged.result == "4" ? "ERROR (4)" : judged.result) +
              " to " + answer->command;
    } else if (!expect_ok_ || judged.verdict == AnswerVerdict::confirmed) {
        return {status, ""};
    } else if (judged.verdict == AnswerVerdict::no_answer) {
        why = "no answer from the modem";
        if (answer->dsr_low) {
            why += " (DSR is low: the modem may be off or not connected)";
        }
    } else {
        why = "the modem answered \"" + judged.result + "\"";
    }
    return {static_cast<int>(linegate::ExitStatus::command_not_confirmed),
            "linegate: " + escaped_text(directory_->last_port_label() + ": " + why) + "\n"};
}

int DriverStack::report_ending(int status) const {
    const Ending end = ending(status);
    write_reason(end.line);
    return end.status;
}

void DriverStack::report_refusal(int status) const {
    write_reason(refusal_report(status));
}

void DriverStack::write_reason(std::string line) const {
    if (error_to_journal_ && !line.empty()) {
        // The priority prefix that journald reads at the start of a line.
        line.insert(0, "<3>");
    }
    write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace linegate::linux_platform
