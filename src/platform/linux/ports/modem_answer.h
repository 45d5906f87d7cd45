// What a modem answered to a command, judged the way V.250 defines result
// codes: an echo of the command may come first; then result codes, verbose
// ("OK", "ERROR", "NO CARRIER", ...) between CR LF pairs, or numeric ("0",
// "4", ...) followed by CR. The first final result code decides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace linegate::linux_platform {

enum class AnswerVerdict : std::uint8_t {
    confirmed,  // OK (0)
    refused,    // ERROR (4)
    no_answer,  // nothing at all, or only the echo of the command
    other,      // another final result code, or no final result code
};

struct AnswerJudgement {
    AnswerVerdict verdict = AnswerVerdict::no_answer;
    // The line that decided: the final result code, or, without one, the last
    // line the modem sent (at most RESULT_LIMIT bytes, unescaped). Empty for
    // no_answer.
    std::string result;
};

inline constexpr std::size_t RESULT_LIMIT = 64;

// `answer` is what the modem sent after `command` (without its line end, e.g.
// "ATH1") went out.
AnswerJudgement judge_modem_answer(std::string_view answer, std::string_view command);

}  // namespace linegate::linux_platform
