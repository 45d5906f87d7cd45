#include "platform/linux/ports/modem_answer.h"

#include <array>

#include "app/upper_case.h"

namespace linegate::linux_platform {
namespace {

// The final result codes of V.250 with their numeric forms. CONNECT may carry
// a rate after a blank ("CONNECT 33600").
struct FinalCode {
    std::string_view verbose;
    std::string_view numeric;
};
constexpr std::array<FinalCode, 7> FINAL_CODES{{
    {"OK", "0"},
    {"CONNECT", "1"},
    {"NO CARRIER", "3"},
    {"ERROR", "4"},
    {"NO DIALTONE", "6"},
    {"BUSY", "7"},
    {"NO ANSWER", "8"},
}};

// The verbose name of `line` when it is a final result code, else empty.
std::string_view final_code(std::string_view line) {
    for (const FinalCode& code : FINAL_CODES) {
        if (same_ignoring_case(line, code.verbose) || line == code.numeric) {
            return code.verbose;
        }
    }
    if (line.size() > 8 && same_ignoring_case(line.substr(0, 8), "CONNECT ")) {
        return "CONNECT";
    }
    return {};
}

std::string limited(std::string_view line) {
    return std::string(line.substr(0, RESULT_LIMIT));
}

}  // namespace

AnswerJudgement judge_modem_answer(std::string_view answer, std::string_view command) {
    AnswerJudgement judgement;
    bool first = true;
    std::string_view last;
    while (!answer.empty()) {
        const std::size_t end = answer.find_first_of("\r\n");
        const std::string_view line = answer.substr(0, end);
        answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
        if (line.empty()) {
            continue;
        }
        // The echo (E1) is the command itself, and comes before any result.
        const bool echo = first && same_ignoring_case(line, command);
        first = false;
        if (echo) {
            continue;
        }
        const std::string_view code = final_code(line);
        if (code == "OK") {
            judgement.verdict = AnswerVerdict::confirmed;
        } else if (code == "ERROR") {
            judgement.verdict = AnswerVerdict::refused;
        } else if (!code.empty()) {
            judgement.verdict = AnswerVerdict::other;
        }
        if (!code.empty()) {
            judgement.result = limited(line);
            return judgement;
        }
        last = line;
    }
    if (!last.empty()) {
        judgement.verdict = AnswerVerdict::other;
        judgement.result = limited(last);
    }
    return judgement;
}

}  // namespace linegate::linux_platform
