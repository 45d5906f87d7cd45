// The modem's answer to a hook command, as modem firmware sends it in its
// different modes: echo on and off, verbose and numeric result codes, quiet
// mode, unsolicited codes, codes cut off, junk.
#include "platform/linux/ports/modem_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace linegate::linux_platform {
namespace {

// One row of the table. The answer is a std::string, not a C string, because the binary junk row
// carries a zero byte that would otherwise end it early.
struct Case {
    const char* what;
    std::string answer;
    AnswerVerdict verdict;
    // The line that decided the verdict, without its line ends and in the modem's own letter case
    // ("ok" stays "ok"); empty when there is no answer.
    std::string result;
};

// One echo of the command is passed over, in either case, and so is a RING that a final code
// follows. In "ATH1\r4\r" the echo goes, "4" remains and the verdict is refused. With RING alone,
// RING itself is the result.
TEST(ModemAnswer, JudgedByTheFirstFinalResultCode) {
    const Case cases[] = {
        {"echo, verbose OK", "ATH1\r\r\nOK\r\n", AnswerVerdict::confirmed, "OK"},
        {"no echo, verbose OK", "\r\nOK\r\n", AnswerVerdict::confirmed, "OK"},
        {"echo, numeric OK", "ATH1\r0\r", AnswerVerdict::confirmed, "0"},
        {"no echo, numeric OK", "0\r", AnswerVerdict::confirmed, "0"},
        {"echo in lower case", "ath1\r\r\nok\r\n", AnswerVerdict::confirmed, "ok"},
        {"verbose ERROR", "ATH1\r\r\nERROR\r\n", AnswerVerdict::refused, "ERROR"},
        {"numeric ERROR", "ATH1\r4\r", AnswerVerdict::refused, "4"},
        {"OK, then a call rings", "\r\nOK\r\n\r\nRING\r\n", AnswerVerdict::confirmed, "OK"},
        {"a call rang first", "\r\nRING\r\n\r\nOK\r\n", AnswerVerdict::confirmed, "OK"},
        {"quiet mode, echo on", "ATH1\r", AnswerVerdict::no_answer, ""},
        {"quiet mode, echo off", "", AnswerVerdict::no_answer, ""},
        {"only line ends", "\r\n\r\n", AnswerVerdict::no_answer, ""},
        {"only RING", "\r\nRING\r\n", AnswerVerdict::other, "RING"},
        {"another final code", "\r\nNO CARRIER\r\n", AnswerVerdict::other, "NO CARRIER"},
        {"numeric BUSY", "7\r", AnswerVerdict::other, "7"},
        {"CONNECT with a rate", "\r\nCONNECT 33600\r\n", AnswerVerdict::other, "CONNECT 33600"},
        {"OK cut off", "ATH1\r\r\nO", AnswerVerdict::other, "O"},
        {"echo twice is not an echo the second time", "ATH1\rATH1\r", AnswerVerdict::other, "ATH1"},
        {"OK inside a longer line", "\r\nOKAY\r\n", AnswerVerdict::other, "OKAY"},
        {"binary junk", std::string("\xff\x00\x81\r", 4), AnswerVerdict::other,
         std::string("\xff\x00\x81", 3)},
    };
    for (const Case& c : cases) {
        // Each row is judged against ATH1, so a row with an echo must spell that command.
        const AnswerJudgement judgement = judge_modem_answer(c.answer, "ATH1");
        EXPECT_EQ(judgement.verdict, c.verdict) << c.what;
        EXPECT_EQ(judgement.result, c.result) << c.what;
    }
}

TEST(ModemAnswer, TheResultShownIsBounded) {
    // No line end and far longer than the limit: the unended text still counts as an answer.
    const std::string flood(5000, 'x');
    const AnswerJudgement judgement = judge_modem_answer(flood, "ATH0");
    EXPECT_EQ(judgement.verdict, AnswerVerdict::other);
    // All characters are alike, so this checks the length kept, not which end of the text is kept.
    EXPECT_EQ(judgement.result, std::string(RESULT_LIMIT, 'x'));
}

}  // namespace
}  // namespace linegate::linux_platform
