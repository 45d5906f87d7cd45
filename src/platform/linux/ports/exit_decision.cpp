/*
 * Decides the final status and the texts for standard error from plain values, without reading or
 * writing anything itself. decide_exit lets decide_status choose status and reason, then adds the
 * notice, which does not affect either; reason_line turns the result into the lines to print.
 */
#include "platform/linux/ports/exit_decision.h"

#include "console/exit_status.h"
#include "platform/linux/ports/modem_answer.h"
#include "platform/linux/process/escaped_text.h"

namespace linegate::linux_platform {
namespace {

constexpr int status_of(ExitStatus status) {
    return static_cast<int>(status);
}

std::string reason_for(const PortFacts& facts, const std::string& why) {
    return about_port(facts.port, why);
}

// The status and the reason, without the notice.
ExitDecision decide_status(int status, const PortFacts& facts, bool expect_ok) {
    if (status == status_of(ExitStatus::carrier_detected)) {
        // A refusal too: said on standard error (and so in the journal at
        // priority err), not only on the screen.
        return {status, reason_for(facts, "carrier detected: a call is in progress; nothing sent")};
    }
    if (status == status_of(ExitStatus::driver_not_responding)) {
        return {status, facts.refusal.empty() ? "" : reason_for(facts, facts.refusal)};
    }
    // Without an answer taken there is nothing to judge, so a sent command keeps its status.
    if (status != status_of(ExitStatus::command_sent) || !facts.answer.taken) {
        return {status, ""};
    }
    const AnswerJudgement judged = judge_modem_answer(facts.answer.bytes, facts.answer.command);
    std::string why;
    // A case that returns keeps the core's status; one that breaks has set `why` and ends as
    // command_not_confirmed below.
    switch (judged.verdict) {
        case AnswerVerdict::confirmed:
            return {status, ""};
        case AnswerVerdict::refused:
            // Needs no expect_ok. A result of "4" to the command ATH reads "the modem answered
            // ERROR (4) to ATH"; other results are shown as they came.
            why = "the modem answered " + (judged.result == "4" ? "ERROR (4)" : judged.result) +
                  " to " + facts.answer.command;
            break;
        case AnswerVerdict::no_answer:
            // Silence counts against the run only when OK was asked for; the DSR hint is then
            // added if it was low.
            if (!expect_ok) {
                return {status, ""};
            }
            why = "no answer from the modem";
            if (facts.dsr_low) {
                why += " (DSR is low: the modem may be off or not connected)";
            }
            break;
        case AnswerVerdict::other:
            if (!expect_ok) {
                return {status, ""};
            }
            why = "the modem answered \"" + judged.result + "\"";
            break;
    }
    return {status_of(ExitStatus::command_not_confirmed), reason_for(facts, why)};
}

}  // namespace

ExitDecision decide_exit(int status, const PortFacts& facts, bool expect_ok) {
    ExitDecision decision = decide_status(status, facts, expect_ok);
    // Added whatever the status is, so a run that succeeded can still print a warning.
    if (!facts.blind_spot.empty()) {
        decision.notice = reason_for(facts, facts.blind_spot);
    }
    return decision;
}

std::string about_port(const std::string& port, const std::string& why) {
    return port + ": " + why;
}

std::string reason_line(const ExitDecision& decision, bool to_journal) {
    // The priority prefixes that journald reads at the start of a line.
    std::string lines;
    if (!decision.notice.empty()) {
        // Only the text is escaped, not the newline that ends the line. With both texts present
        // the journal gets a "<4>" line and then a "<3>" line, each with its own prefix because
        // the priority is read per line.
        lines =
            (to_journal ? "<4>linegate: " : "linegate: ") + escaped_text(decision.notice) + "\n";
    }
    if (!decision.reason.empty()) {
        lines +=
            (to_journal ? "<3>linegate: " : "linegate: ") + escaped_text(decision.reason) + "\n";
    }
    return lines;
}

}  // namespace linegate::linux_platform
