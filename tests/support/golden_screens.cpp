/*
 * Builds the complete screens that tests compare with real output, each returned as a fresh
 * object. A comparison covers every cell, so whatever is not placed here must be blank in the
 * actual screen too. Texts start at column 1 and bring their own leading spaces, which count as
 * cells with the text's attribute.
 */
#include "support/golden_screens.h"

#include <cstdint>

namespace linegate::fakes {
namespace {

constexpr std::uint8_t PLAIN = 0x07;
// The same colours as 07h with the intensity bit (08h) added.
constexpr std::uint8_t EMPHASIS = 0x0F;

}  // namespace

ExpectedScreen calling_syntax_screen() {
    ExpectedScreen screen;
    add_banner(screen);
    screen.text(5, 1, " Calling syntax:   LINEGATE <PORT> <X>", PLAIN)
        .text(7, 1, " <PORT> (required): ", PLAIN)
        .text(8, 1, "                         3        -- any DigiBoard port (1 - 8)", PLAIN)
        .text(10, 1, " X   (optional)     -- restores ON HOOK condition", PLAIN);
    return screen;
}

ExpectedScreen help_prompt_screen() {
    ExpectedScreen screen;
    add_banner(screen);
    // The spaces before the words are expected in 0Fh as well; a program that only moved the
    // cursor there would leave 07h and differ.
    screen.text(5, 1, "                            Press any key for help", EMPHASIS);
    return screen;
}

ExpectedScreen overflow_report_screen() {
    ExpectedScreen screen;
    add_banner(screen);
    screen.text(6, 1, "Overflow in line 0 of module LINEGATE at address 0001:0010", PLAIN)
        .text(8, 1, "Hit any key to return to system", PLAIN);
    return screen;
}

ExpectedScreen not_responding_screen() {
    ExpectedScreen screen;
    // Only the explanation is emphasised; the batch file below it is plain. Rows 8 and 10 get no
    // text and must stay blank.
    screen.text(5, 1, " The DigiBoard is not responding.  Be sure that you have enabled", EMPHASIS)
        .text(6, 1, " the FOSSIL driver (DIGIFOS or its equivalent)  before executing", EMPHASIS)
        .text(7, 1, " the LINEGATE program.   Then DISABLE the FOSSIL after LINEGATE.", EMPHASIS)
        .text(9, 1, " Suggested batch file:", PLAIN)
        .text(11, 1, " @echo off", PLAIN)
        .text(12, 1, " df on <port>", PLAIN)
        .text(13, 1, " fos <port>", PLAIN)
        .text(14, 1, " df off <port>", PLAIN);
    return screen;
}

ExpectedScreen carrier_refusal_screen() {
    ExpectedScreen screen;
    // With no banner placed, one left on rows 1 to 3 shows up as differences.
    screen.text(5, 1, "                     Carrier detected -- no command sent!", PLAIN);
    return screen;
}

ExpectedScreen command_sent_screen(bool on_hook) {
    ExpectedScreen screen;
    // The off-hook text is one character longer, so its last letter left behind an on-hook text
    // would be reported.
    screen.text(6, 1,
                on_hook ? "                         Onhook command sent."
                        : "                         Offhook command sent.",
                PLAIN);
    return screen;
}

}  // namespace linegate::fakes
