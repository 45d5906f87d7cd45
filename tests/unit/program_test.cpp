// The program's front end on fakes: golden screens of the banner, the
// calling syntax, the help prompt and the fatal report, and the redirected
// banner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "modem/fossil_port.h"
#include "support/expected_screen.h"
#include "support/fake_console.h"
#include "support/fake_driver.h"
#include "support/golden_screens.h"

namespace linegate::fakes {
namespace {

// One complete run of the program, made by the constructor, so a test only has to inspect what is
// left. The driver is declared before the port because the port is built on it, and members are
// initialised in order of declaration.
struct ProgramRun {
    FakeMachine machine;
    FakeDriver driver;  // no front-end outcome may touch it
    FossilPort port{driver};
    int status = -1;

    // The setup runs before the program starts, so keys and redirection are already in place when
    // it first looks. It is a plain function pointer, so a lambda passed here cannot capture
    // anything.
    explicit ProgramRun(const std::string& tail, void (*setup)(FakeMachine&) = nullptr) {
        if (setup != nullptr) {
            setup(machine);
        }
        std::vector<char> raw(tail.begin(), tail.end());
        // The program receives its tail with a closing carriage return, so even an empty tail is
        // one character long.
        raw.push_back('\r');
        status = machine.run([&] { run_program(machine.console, port, raw); });
    }
};

constexpr std::uint8_t PLAIN = 0x07;
constexpr std::uint8_t EMPHASIS = 0x0F;

TEST(Banner, FrameOfTheTitleBoxAndShadow) {
    ProgramRun run("");
    const ScreenModel& s = run.machine.console.screen();
    // The box covers columns 6 to 73, which is 68 cells. Its shadow is as wide but lies two
    // columns to the right and one row down: columns 74 and 75 on row 2, then 8 to 75 on row 3.
    // Row 1 has no shade, and row 4 is blank.
    for (int column = 1; column <= 80; ++column) {
        const bool box = column >= 6 && column <= 73;
        EXPECT_EQ(s.at(1, column).attribute, box ? 0x4E : PLAIN) << column;
        EXPECT_NE(s.at(1, column).code, 177) << column;
        const bool row2 = column >= 6 && column <= 75;
        EXPECT_EQ(s.at(2, column).attribute, row2 ? 0x4E : PLAIN) << column;
        EXPECT_EQ(s.at(2, column).code == 177, column == 74 || column == 75) << column;
        const bool shadow = column >= 8 && column <= 75;
        EXPECT_EQ(s.at(3, column).code, shadow ? 177 : ' ') << column;
        EXPECT_EQ(s.at(3, column).attribute, shadow ? 0x4E : PLAIN) << column;
        EXPECT_EQ(s.at(4, column), (Cell{' ', PLAIN})) << column;
    }
    // The row text counts from 0, so offset 5 is screen column 6, the left edge of the box.
    EXPECT_EQ(run.machine.row_text(1).substr(5, 24), " LINEGATE  version 1.0  ");
    EXPECT_EQ(run.machine.row_text(2).substr(5, 5), "     ");
}

TEST(ProgramFlow, EmptyTailShowsCallingSyntaxAtOnce) {
    // A tail of blanks alone must act like an empty one: no prompt, no key wait and no sleep
    // before the syntax appears.
    for (const char* tail : {"", "     "}) {
        ProgramRun run(tail);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(calling_syntax_screen().differences(run.machine.console.screen()), "")
            << "tail '" << tail << "'";
        EXPECT_EQ(run.machine.keyboard.waits, 0);
        EXPECT_TRUE(run.machine.clock.sleeps.empty());
        EXPECT_EQ(run.machine.display.cursor_row, 12);
        EXPECT_EQ(run.machine.display.cursor_column, 1);
        EXPECT_TRUE(run.machine.display.cursor_visible);
        EXPECT_EQ(run.machine.console.state().attribute, PLAIN);
        EXPECT_TRUE(run.driver.calls.empty());
    }
}

TEST(ProgramFlow, HelpPromptWaitsForAKeyThenShowsTheSameCallingSyntax) {
    for (const char* tail : {"0", "X", "COM", "x"}) {
        // The key arrives at clock time 400 as two codes. Both must be taken, or the second would
        // stay in the queue and fail the empty check below.
        ProgramRun run(tail, [](FakeMachine& m) { m.clock.press_at(400, {0, 59}); });
        EXPECT_EQ(run.status, 1) << tail;
        EXPECT_EQ(calling_syntax_screen().differences(run.machine.console.screen()), "") << tail;
        EXPECT_EQ(run.machine.clock.now, 400u);  // it waited for the key as long as it took
        EXPECT_GE(run.machine.keyboard.waits, 1);
        EXPECT_TRUE(run.machine.keyboard.keys.empty());  // the key was taken
        EXPECT_TRUE(run.driver.calls.empty());
    }
}

TEST(ProgramFlow, HelpPromptStandsInEmphasisWhileItWaits) {
    // The machine is set up by hand here because the run throws: a ProgramRun whose constructor
    // threw would leave no object, and so no screen to inspect.
    FakeMachine m;
    FakeDriver driver;  // no front-end outcome may touch it
    FossilPort port{driver};
    std::vector<char> raw{'0', '\r'};
    // No key ever comes: the fake throws from the wait, leaving the prompt on screen.
    EXPECT_THROW(m.run([&] { run_program(m.console, port, raw); }), std::runtime_error);
    EXPECT_EQ(help_prompt_screen().differences(m.console.screen()), "");
    // The prompt's 22 characters fill columns 29 to 50, so the cursor rests directly after them.
    EXPECT_EQ(m.console.state().cursor_column, 51);
    EXPECT_FALSE(m.display.cursor_visible);
    EXPECT_GT(m.display.flushes, 0);
}

TEST(ProgramFlow, HelpPromptAtEndOfRedirectedInputEndsQuietly) {
    // End of input releases the wait without a key. The prompt stays on row 5, and row 6 stays
    // blank because the calling syntax is not shown, yet the status is still 1.
    ProgramRun run("0", [](FakeMachine& m) {
        m.host.input_is_redirected = true;
        m.keyboard.input_ends = true;
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.machine.row_text(6), std::string(80, ' '));
    EXPECT_EQ(run.machine.row_text(5).substr(28, 22), "Press any key for help");
}

TEST(ProgramFlow, FatalReportLandsBelowTheBannerAndEndsWith255) {
    // The number is too large and ends in the overflow report. The key at time 100 is there to
    // answer the report's prompt, as a wait with no key to come makes the fake throw.
    ProgramRun run("99999", [](FakeMachine& m) { m.clock.press_at(100, {'y'}); });
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(overflow_report_screen().differences(run.machine.console.screen()), "");
    EXPECT_EQ(run.machine.display.cursor_row, 9);
    EXPECT_EQ(run.machine.display.cursor_column, 1);
    EXPECT_GE(run.machine.keyboard.discards, 2);
    EXPECT_TRUE(run.driver.calls.empty());
}

TEST(ProgramFlow, FatalReportWithoutKeyPromptWhenRedirected) {
    ProgramRun run("3.5%", [](FakeMachine& m) { m.host.output_is_redirected = true; });
    EXPECT_EQ(run.status, 255);
    const std::string& out = run.machine.host.output;
    const std::string report =
        "\r\nType mismatch in line 0 of module LINEGATE at address 0001:0020\r\n";
    ASSERT_GE(out.size(), report.size());
    // Only the end of the output is compared, since the banner comes before the report. Ending
    // exactly there also shows that nothing follows the report.
    EXPECT_EQ(out.substr(out.size() - report.size()), report);
    EXPECT_EQ(out.find("Hit any key"), std::string::npos);
    EXPECT_EQ(run.machine.keyboard.waits, 0);
}

TEST(ProgramFlow, RedirectedOutputGivesTheBannerAsFourLines) {
    ProgramRun run("", [](FakeMachine& m) { m.host.output_is_redirected = true; });
    // Shade is the byte 0xB1, the same code 177 that the screen test looks for. In redirected
    // output the shadow line starts with its 68 shades, without the blanks that place it at column
    // 8 on screen, and the fourth line is empty.
    const std::string shade(1, '\xB1');
    std::string expected = std::string(TITLE_LINE) + "\r\n" + std::string(ORIGIN_LINE) + shade +
                           shade + "\r\n" + std::string(68, '\xB1') + "\r\n" + "\r\n";
    expected +=
        " Calling syntax:   LINEGATE <PORT> <X>\r\n\r\n <PORT> (required): \r\n"
        "                         3        -- any DigiBoard port (1 - 8)\r\n\r\n"
        " X   (optional)     -- restores ON HOOK condition\r\n\r\n";
    EXPECT_EQ(run.machine.host.output, expected);
    EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace linegate::fakes
