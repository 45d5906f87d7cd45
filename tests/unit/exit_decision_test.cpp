// How a run ends: the core's status, the port's facts (its refusal, the
// modem's answer, DSR) and LINEGATE_EXPECT_OK decide the exit status and the
// reason line on standard error. A table over status x answer x expect-OK x
// DSR, and the rule that only a sent command is judged by its answer.
#include "platform/linux/ports/exit_decision.h"

#include <gtest/gtest.h>

#include <string>

namespace linegate::linux_platform {
namespace {

constexpr const char* PORT = "port 3 (/dev/ttyS2)";
constexpr const char* NO_DSR = " (DSR is low: the modem may be off or not connected)";

enum class Answer { none, ok, numeric_ok, error, numeric_error, nothing, echo_only, ring, junk };

constexpr Answer ALL_ANSWERS[] = {
    Answer::none,    Answer::ok,        Answer::numeric_ok, Answer::error, Answer::numeric_error,
    Answer::nothing, Answer::echo_only, Answer::ring,       Answer::junk};

// The answer as the purge took it after "ATH1" went out; none: no command went out.
PortDriver::Answer answer_of(Answer answer) {
    PortDriver::Answer taken{true, "ATH1", "", 0};
    switch (answer) {
        case Answer::none:
            return {};
        case Answer::ok:
            taken.bytes = "ATH1\r\r\nOK\r\n";
            break;
        case Answer::numeric_ok:
            taken.bytes = "0\r";
            break;
        case Answer::error:
            taken.bytes = "ATH1\r\r\nERROR\r\n";
            break;
        case Answer::numeric_error:
            taken.bytes = "ATH1\r4\r";
            break;
        case Answer::nothing:
            break;
        case Answer::echo_only:
            taken.bytes = "ATH1\r";
            break;
        case Answer::ring:
            taken.bytes = "\r\nRING\r\n";
            break;
        case Answer::junk:
            taken.bytes = std::string("\xff\x00\x1b[2J\r\n", 8);
            break;
    }
    return taken;
}

PortFacts facts(Answer answer, bool dsr_low, std::string refusal = "") {
    return PortFacts{PORT, std::move(refusal), answer_of(answer), dsr_low};
}

struct Case {
    const char* what;
    int status;
    PortFacts facts;
    bool expect_ok;
    int want_status;
    std::string want_line;  // the reason without "PORT: "; "" for none
};

TEST(ExitDecision, StatusAnswerExpectOkAndDsrDecide) {
    const Case cases[] = {
        // Sent, judged by the answer.
        {"OK", 0, facts(Answer::ok, false), false, 0, ""},
        {"OK, expect OK", 0, facts(Answer::ok, false), true, 0, ""},
        {"numeric OK, expect OK, DSR low", 0, facts(Answer::numeric_ok, true), true, 0, ""},
        {"ERROR", 0, facts(Answer::error, false), false, 4, "the modem answered ERROR to ATH1"},
        {"ERROR, expect OK", 0, facts(Answer::error, false), true, 4,
         "the modem answered ERROR to ATH1"},
        {"ERROR, DSR low", 0, facts(Answer::error, true), false, 4,
         "the modem answered ERROR to ATH1"},
        {"numeric ERROR", 0, facts(Answer::numeric_error, false), false, 4,
         "the modem answered ERROR (4) to ATH1"},
        {"nothing", 0, facts(Answer::nothing, false), false, 0, ""},
        {"nothing, DSR low", 0, facts(Answer::nothing, true), false, 0, ""},
        {"nothing, expect OK", 0, facts(Answer::nothing, false), true, 4,
         "no answer from the modem"},
        {"nothing, expect OK, DSR low", 0, facts(Answer::nothing, true), true, 4,
         std::string("no answer from the modem") + NO_DSR},
        {"echo only, expect OK", 0, facts(Answer::echo_only, false), true, 4,
         "no answer from the modem"},
        {"RING", 0, facts(Answer::ring, false), false, 0, ""},
        {"RING, expect OK", 0, facts(Answer::ring, false), true, 4, "the modem answered \"RING\""},
        {"RING, expect OK, DSR low", 0, facts(Answer::ring, true), true, 4,
         "the modem answered \"RING\""},
        {"junk, expect OK", 0, facts(Answer::junk, false), true, 4,
         std::string("the modem answered \"\xff\x00\x1b[2J\"", 27)},
        {"no command went out, expect OK", 0, facts(Answer::none, false), true, 0, ""},
        // Refusals say why, whatever the answer was.
        {"carrier", 3, facts(Answer::none, false), true, 3,
         "carrier detected: a call is in progress; nothing sent"},
        {"not responding", 2, facts(Answer::none, false, "Permission denied"), false, 2,
         "Permission denied"},
        {"device failed after the command", 2,
         facts(Answer::nothing, true,
               "device failed (purge): Input/output error; the modem may have received it"),
         true, 2, "device failed (purge): Input/output error; the modem may have received it"},
        {"not responding, no reason known", 2, facts(Answer::none, false), true, 2, ""},
        // The other outcomes write nothing.
        {"no port named", 1, facts(Answer::none, false), true, 1, ""},
        {"fatal report", 255, facts(Answer::none, false), true, 255, ""},
        {"a refusal kept, but the command was sent", 0,
         facts(Answer::ok, false, "device failed (close)"), true, 0, ""},
    };
    for (const Case& c : cases) {
        const ExitDecision end = decide_exit(c.status, c.facts, c.expect_ok);
        EXPECT_EQ(end.status, c.want_status) << c.what;
        EXPECT_EQ(end.reason, c.want_line.empty() ? "" : std::string(PORT) + ": " + c.want_line)
            << c.what;
    }
}

// What the look for other users could not see is told on every outcome,
// before the reason and beside it, and changes neither the status nor the
// reason; in the journal it is a warning, the reason an error.
TEST(ExitDecision, WhatTheLookCouldNotSeeIsToldOnEveryOutcome) {
    const std::string blind = "the descriptors of 3 processes could not be looked into";
    for (const int status : {0, 1, 2, 3, 4, 255}) {
        PortFacts seen = facts(Answer::ok, false, status == 2 ? "in use" : "");
        const ExitDecision plain = decide_exit(status, seen, false);
        EXPECT_TRUE(plain.notice.empty()) << status;
        seen.blind_spot = blind;
        const ExitDecision decision = decide_exit(status, seen, false);
        EXPECT_EQ(decision.notice, std::string(PORT) + ": " + blind) << status;
        EXPECT_EQ(decision.status, plain.status) << status;
        EXPECT_EQ(decision.reason, plain.reason) << status;
        const std::string notice = "linegate: " + std::string(PORT) + ": " + blind + "\n";
        EXPECT_EQ(reason_line(decision, false), notice + reason_line(plain, false)) << status;
        const std::string journal = reason_line(decision, true);
        EXPECT_EQ(journal, "<4>" + notice + reason_line(plain, true)) << status;
    }
}

// Only a command the core says was sent is judged by its answer: on every
// other outcome the answer, expect-OK and DSR change neither the status nor
// the line.
TEST(ExitDecision, OnlyASentCommandIsJudged) {
    for (const int status : {1, 2, 3, 255}) {
        const ExitDecision plain = decide_exit(status, facts(Answer::none, false, "gone"), false);
        EXPECT_EQ(plain.status, status);
        for (const Answer answer : ALL_ANSWERS) {
            for (const bool expect_ok : {false, true}) {
                for (const bool dsr_low : {false, true}) {
                    const ExitDecision end =
                        decide_exit(status, facts(answer, dsr_low, "gone"), expect_ok);
                    EXPECT_EQ(end.status, plain.status) << status;
                    EXPECT_EQ(end.reason, plain.reason) << status;
                }
            }
        }
    }
}

}  // namespace
}  // namespace linegate::linux_platform
