// The console's screen rules on fakes: attributes, the fit rule, the
// line-full state, scrolling, range errors, keys, pauses and the end.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "support/fake_console.h"

namespace linegate::fakes {
namespace {

// Rows and columns count from 1 as on the console, while substr counts from 0, hence column - 1:
// column 1 reads from index 0. A length that runs past the end of the row gives a shorter string,
// not an error.
std::string text_at(const FakeMachine& m, int row, int column, int length) {
    return m.row_text(row).substr(column - 1, length);
}

TEST(ConsoleStart, TakesCursorAndRedirectionAndWritesNothing) {
    FakeMachine m;
    m.display.start_row = 7;
    m.display.start_column = 12;
    m.host.output_is_redirected = true;
    // Filling the display with a letter in an unusual attribute makes a stray write or clear
    // visible. It also shows that the starting attribute 0x07 is not taken from the cells already
    // on the screen.
    m.display.cells.fill(Cell{'x', 0x1F});
    m.run([&] { m.console.start_console(); });
    EXPECT_EQ(m.console.state().cursor_row, 7);
    EXPECT_EQ(m.console.state().cursor_column, 12);
    EXPECT_TRUE(m.console.state().output_redirected);
    EXPECT_FALSE(m.console.state().input_redirected);
    EXPECT_EQ(m.console.state().attribute, 0x07);
    EXPECT_FALSE(m.host.break_checking);
    EXPECT_EQ(m.display.at(1, 1), (Cell{'x', 0x1F}));
    EXPECT_TRUE(m.display.cursor_visible);
}

TEST(ConsoleAttribute, FormulaForColourPairs) {
    struct Case {
        int foreground, background;
        std::uint8_t attribute;
    };
    // The foreground's low four bits go into the low half of the attribute, the background's low
    // three bits into bits 4 to 6, and the foreground's 16 into bit 7. So 14 on 4 is 0x40 + 0x0E =
    // 0x4E, and 17 on 9 is 0x80 + 0x10 + 0x01 = 0x91.
    const Case cases[] = {{14, 4, 0x4E}, {7, 0, 0x07},   {15, 0, 0x0F}, {0, 0, 0x00},
                          {17, 9, 0x91}, {31, 15, 0xFF}, {16, 8, 0x80}, {9, 7, 0x79}};
    for (const Case& c : cases) {
        FakeMachine m;
        m.run([&] {
            m.console.set_colour(c.foreground, c.background);
            m.console.print_text("A");
        });
        // The console's own copy of the screen and the fake display are checked separately, so a
        // cell that is recorded but not passed on to the display fails here.
        EXPECT_EQ(m.console.screen().at(1, 1).attribute, c.attribute)
            << c.foreground << " on " << c.background;
        EXPECT_EQ(m.display.at(1, 1).attribute, c.attribute);
    }
}

TEST(ConsoleClear, BlanksAllRowsInCurrentAttributeAndHidesCursor) {
    FakeMachine m;
    m.run([&] {
        m.console.print_text("junk");
        m.console.set_colour(14, 4);
        // Moving to the far corner first shows that the clear itself brings the cursor back to row
        // 1, column 1.
        m.console.locate(25, 80);
        m.console.clear_screen();
    });
    // Row 25 is included: scrolling spares it, but a clear does not. The ASSERTs stop at the first
    // wrong cell, which avoids up to 2000 failure messages.
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(m.row_text(row), std::string(80, ' ')) << row;
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(m.console.screen().at(row, column).attribute, 0x4E);
            ASSERT_EQ(m.display.at(row, column), m.console.screen().at(row, column));
        }
    }
    EXPECT_EQ(m.console.state().cursor_row, 1);
    EXPECT_EQ(m.console.state().cursor_column, 1);
    EXPECT_FALSE(m.display.cursor_visible);
    EXPECT_EQ(m.display.hides, 1);
}

TEST(ConsoleColour, NewAttributeAppliesOnlyFromThenOn) {
    FakeMachine m;
    m.run([&] {
        m.console.print_text("ab");
        m.console.set_colour(14, 4);
        m.console.print_text("cd");
    });
    // Column 2 holds the "b" printed before the colour change and column 3 the "c" printed after
    // it, so the change must not recolour what is already there.
    EXPECT_EQ(m.console.screen().at(1, 2).attribute, 0x07);
    EXPECT_EQ(m.console.screen().at(1, 3).attribute, 0x4E);
}

// Where print_text puts a text of `length` characters from `column`.
struct FitCase {
    int column;
    int length;
    int row_after;     // cursor row afterwards
    int column_after;  // 81 is the line-full state
    int first_row;     // row of the first character
    int first_column;
};

// The texts start from row 5. From column 75 six columns are left, so ten characters move to row 6
// and leave the cursor at column 11. From column 2, 256 characters start on row 6, fill rows 6 to
// 8 with 240 and put 16 on row 9, which leaves the cursor at column 17.
TEST(ConsoleFitRule, TextsThatDoNotFitStartOnTheNextLine) {
    const FitCase cases[] = {
        {75, 10, 6, 11, 6, 1},   // does not fit: line end first
        {71, 10, 5, 81, 5, 71},  // fits exactly: line-full
        {1, 80, 5, 81, 5, 1},    // a whole line: line-full on the same row
        {1, 100, 6, 21, 5, 1},   // longer than a line from column 1: wraps
        {80, 1, 5, 81, 5, 80},   // one character into the last column
        {80, 2, 6, 3, 6, 1},     // two do not fit there
        {2, 256, 9, 17, 6, 1},   // 256 or more always start on a new line
        {1, 256, 8, 17, 5, 1},   // ... unless already at column 1
    };
    for (const FitCase& c : cases) {
        FakeMachine m;
        const std::string text(static_cast<std::size_t>(c.length), 'Q');
        m.run([&] {
            m.console.locate(5, c.column);
            m.console.print_text(std::string_view(text));
        });
        SCOPED_TRACE(::testing::Message() << "column " << c.column << " length " << c.length);
        EXPECT_EQ(m.console.state().cursor_row, c.row_after);
        EXPECT_EQ(m.console.state().cursor_column, c.column_after);
        EXPECT_EQ(m.console.screen().at(c.first_row, c.first_column).code, 'Q');
        // The cell to the left must still be blank; otherwise the text began earlier than
        // expected. A text that begins in column 1 has no such cell.
        if (c.first_column > 1) {
            EXPECT_EQ(m.console.screen().at(c.first_row, c.first_column - 1).code, ' ');
        }
    }
}

TEST(ConsoleLineFull, PrintLineOfEmptyTextGivesOneLineEndOnly) {
    FakeMachine m;
    m.run([&] {
        // Eighty characters from column 1 leave the line end pending. The empty print_line
        // supplies it, and must not add a second one, or "next" would land on row 3.
        m.console.print_text(m.console.repeat_char(80, '='));
        m.console.print_line("");
        m.console.print_text("next");
    });
    EXPECT_EQ(m.row_text(1), std::string(80, '='));
    EXPECT_EQ(text_at(m, 2, 1, 4), "next");
    EXPECT_EQ(m.console.state().cursor_row, 2);
}

TEST(ConsoleLineFull, LocateLeavesLineFullAndNextCharacterWraps) {
    FakeMachine m;
    m.run([&] {
        m.console.print_text(m.console.repeat_char(80, '='));
        m.console.print_text("");  // an empty text writes nothing
        // Checked inside the run because the next print changes it: the empty text must neither
        // wrap nor clear the line-full state.
        EXPECT_EQ(m.console.state().cursor_column, 81);
        m.console.print_text(m.console.char_text('z'));
    });
    EXPECT_EQ(m.console.screen().at(2, 1).code, 'z');
    FakeMachine n;
    n.run([&] {
        n.console.print_text(n.console.repeat_char(80, '='));
        // Locating on the same row drops the pending wrap, so "zz" overwrites columns 3 and 4 of
        // row 1 and does not go to row 2.
        n.console.locate(1, 3);
        EXPECT_EQ(n.console.state().cursor_column, 3);
        n.console.print_text("zz");
    });
    EXPECT_EQ(text_at(n, 1, 1, 5), "==zz=");
}

TEST(ConsoleLineEnd, ControlCodesInTextAreLineEnds) {
    FakeMachine m;
    m.run([&] {
        // Carriage return and line feed each end a line on their own here, which puts "ab", "cd"
        // and "e" on rows 1, 2 and 3. The blank after "ab" and "cd" in the checks below shows that
        // the code itself left no character in a cell.
        m.console.print_text("ab\rcd\ne");
        m.console.print_text(m.console.repeat_char(75, '-'));
        m.console.print_text("\r");  // from the line-full state: a single line end
        m.console.print_text("f");
    });
    EXPECT_EQ(text_at(m, 1, 1, 3), "ab ");
    EXPECT_EQ(text_at(m, 2, 1, 3), "cd ");
    EXPECT_EQ(text_at(m, 3, 1, 1), "e");
    EXPECT_EQ(text_at(m, 4, 1, 1), "f");
}

TEST(ConsoleScroll, LineEndOnRow24ScrollsWindowAndKeepsRow25) {
    FakeMachine m;
    m.run([&] {
        for (int row = 1; row <= 25; ++row) {
            m.console.locate(row, 1);
            // Each row gets its own letter, A on row 1 up to X on row 24 and Y on row 25, so that
            // the checks can tell where a row went.
            m.console.print_text(m.console.char_text('A' + row - 1));
        }
        // Set before the line end because the row that scrolling frees is filled with the current
        // attribute: 7 on 1 gives 0x17. Column 40 is checked since nothing was printed there.
        m.console.set_colour(7, 1);
        m.console.locate(24, 10);
        m.console.print_line("");
    });
    EXPECT_EQ(text_at(m, 1, 1, 1), "B");   // row 1 is lost, row 2 moved up
    EXPECT_EQ(text_at(m, 23, 1, 1), "X");  // row 24 moved up
    EXPECT_EQ(m.row_text(24), std::string(80, ' '));
    EXPECT_EQ(m.console.screen().at(24, 40).attribute, 0x17);
    EXPECT_EQ(text_at(m, 25, 1, 1), "Y");  // the last row never scrolls
    EXPECT_EQ(m.console.state().cursor_row, 24);
    EXPECT_EQ(m.console.state().cursor_column, 1);
    // Scrolling must move the cells on the display just as in the console's own copy, attributes
    // included.
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(m.display.at(row, column), m.console.screen().at(row, column));
        }
    }
}

TEST(ConsoleScroll, LineEndOnRow25MovesToWindowBottomAndScrolls) {
    FakeMachine m;
    m.run([&] {
        m.console.locate(24, 1);
        m.console.print_text("window bottom");
        m.console.locate(25, 1);
        // The text stays on row 25, but its line end takes the cursor to row 24 and scrolls rows 1
        // to 24. "window bottom" therefore moves up to row 23 and leaves row 24 blank for the next
        // output.
        m.console.print_line("last row");
    });
    EXPECT_EQ(text_at(m, 23, 1, 13), "window bottom");
    EXPECT_EQ(text_at(m, 25, 1, 8), "last row");
    EXPECT_EQ(m.row_text(24), std::string(80, ' '));
    EXPECT_EQ(m.console.state().cursor_row, 24);
}

TEST(ConsoleRanges, OutOfRangeArgumentsAreIllegalFunctionCall) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas in the table capture nothing and get
        // the console as their argument.
        void (*call)(Console&);
    };
    const Case cases[] = {
        {"locate(26, 1)", [](Console& c) { c.locate(26, 1); }},
        {"locate(0, 5)", [](Console& c) { c.locate(0, 5); }},
        {"locate(1, 0)", [](Console& c) { c.locate(1, 0); }},
        {"locate(1, 81)", [](Console& c) { c.locate(1, 81); }},
        {"set_colour(32, 0)", [](Console& c) { c.set_colour(32, 0); }},
        {"set_colour(7, 16)", [](Console& c) { c.set_colour(7, 16); }},
        {"set_colour(-1, 0)", [](Console& c) { c.set_colour(-1, 0); }},
        {"char_text(256)", [](Console& c) { c.char_text(256); }},
        {"char_text(-1)", [](Console& c) { c.char_text(-1); }},
        {"repeat_char(-1, 65)", [](Console& c) { c.repeat_char(-1, 65); }},
    };
    for (const Case& c : cases) {
        FakeMachine m;
        m.host.input_is_redirected = true;  // no key prompt
        const int status = m.run([&] {
            // A known cursor position fixes where the report appears: it begins on a new line, so
            // on row 11. This also shows that a rejected locate did not move the cursor first.
            m.console.locate(10, 1);
            c.call(m.console);
        });
        // 255 is the status of ExitStatus::fatal_error. The 71 characters compared below are the
        // full length of the message.
        EXPECT_EQ(status, 255) << c.what;
        EXPECT_EQ(text_at(m, 11, 1, 71),
                  "Illegal function call in line 0 of module LINEGATE at address 0003:0010")
            << c.what;
    }
}

TEST(ConsoleRanges, EdgesInsideTheRangesAreAccepted) {
    FakeMachine m;
    const int status = m.run([&] {
        m.console.locate(25, 1);
        m.console.locate(1, 80);
        m.console.set_colour(31, 15);
        m.console.set_colour(0, 0);
        EXPECT_EQ(m.console.char_text(255).at(0), 255);
        // Code 0 is an ordinary character that counts towards the length, not the end of a text.
        EXPECT_EQ(m.console.char_text(0).length(), 1);
        EXPECT_TRUE(m.console.repeat_char(0, 65).empty());
        // Unlike char_text, which rejects 256, repeat_char accepts a larger code and keeps its low
        // byte: 0x1B1 becomes 0xB1.
        const Text run = m.console.repeat_char(3, 0x1B1);  // low 8 bits of the code
        EXPECT_EQ(run.length(), 3);
        EXPECT_EQ(run.at(2), 0xB1);
    });
    // The run gives -1 when its body returns without the program having ended, so none of the
    // calls above raised a fatal error.
    EXPECT_EQ(status, -1);
}

TEST(ConsoleRedirected, WritesBytesWithCrLfAndFitsByCharactersSinceLineEnd) {
    FakeMachine m;
    m.host.output_is_redirected = true;
    m.run([&] {
        m.console.clear_screen();
        // From screen column 70 the 60 characters would not fit and a line end would come first.
        // The expected output begins with them directly, since no characters have been written
        // since the last line end.
        m.console.locate(3, 70);  // the screen cursor does not count for the fit rule
        m.console.print_text(m.console.repeat_char(60, 'a'));
        m.console.print_text(m.console.repeat_char(20, 'b'));  // 80: fits
        m.console.print_text("c");                             // does not fit: line end
        m.console.print_line("d\ne");
        m.console.print_text(m.console.repeat_char(100, 'f'));  // from line start: no wrap
        m.console.print_line("");
    });
    // The 60 and 20 characters fill a line of 80, so "c" is preceded by a line end and "d" follows
    // it on the same line. The single line feed in "d\ne" goes out as CR LF, and neither
    // clear_screen nor locate adds bytes.
    const std::string expected = std::string(60, 'a') + std::string(20, 'b') + "\r\ncd\r\ne\r\n" +
                                 std::string(100, 'f') + "\r\n";
    EXPECT_EQ(m.host.output, expected);
    EXPECT_EQ(m.row_text(3), std::string(80, ' '));  // nothing went onto the screen
}

TEST(ConsoleKeys, ReadKeyNeverWaitsAndTakesTheKey) {
    FakeMachine m;
    // A key without a character of its own arrives as two bytes, a zero and then a code; an
    // ordinary key is one byte.
    m.keyboard.push({0, 59});
    m.keyboard.push({13});
    m.run([&] {
        const KeyText f1 = m.console.read_key();
        // The length is asserted before the bytes are looked at. A failing ASSERT leaves only the
        // lambda, so the checks after the run still take place.
        ASSERT_EQ(f1.length, 2);
        EXPECT_EQ(f1.bytes[0], 0);
        EXPECT_EQ(f1.bytes[1], 59);
        const KeyText enter = m.console.read_key();
        ASSERT_EQ(enter.length, 1);
        EXPECT_EQ(enter.bytes[0], 13);
        // With no key left the result has length 0. The checks on waits and sleeps below prove
        // that the call returned without waiting for one.
        EXPECT_EQ(m.console.read_key().length, 0);
    });
    EXPECT_TRUE(m.keyboard.keys.empty());
    EXPECT_EQ(m.keyboard.waits, 0);
    EXPECT_TRUE(m.clock.sleeps.empty());
}

TEST(ConsoleKeys, EndOfRedirectedInputEndsTheProgramAsTheCallingSyntaxDoes) {
    FakeMachine m;
    m.host.input_is_redirected = true;
    m.keyboard.input_ends = true;
    m.keyboard.push({'q'});
    // Tells an ended program from a read that merely returned: the line that sets this flag must
    // not be reached. The key that was still in the input is delivered first, and only the second
    // read ends the run, with status 1.
    bool returned_after_end = false;
    const int status = m.run([&] {
        EXPECT_EQ(m.console.read_key().bytes[0], 'q');
        m.console.read_key();
        returned_after_end = true;
    });
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(returned_after_end);
}

TEST(ConsolePause, TickCounts) {
    struct Case {
        std::int32_t seconds;
        std::uint32_t ticks;
    };
    // The count is 18.2 ticks a second, rounded to the nearest whole tick: 3 seconds are 54.6, so
    // 55, and 7 seconds are 127.4, so 127. Negative values and values from 131072 up give 0, which
    // pause treats as no limit. The smallest 32-bit value is written as a subtraction because
    // 2147483648 does not fit in an int.
    const Case cases[] = {{1, 18},
                          {2, 36},
                          {3, 55},
                          {4, 73},
                          {5, 91},
                          {7, 127},
                          {8, 146},
                          {10, 182},
                          {131071, 2359278 + 26214},
                          {0, 0},
                          {-1, 0},
                          {131072, 0},
                          {-2147483647 - 1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Console::pause_ticks(c.seconds), c.ticks) << c.seconds;
    }
}

TEST(ConsolePause, OneSecondSleepsEighteenTicksFromNow) {
    FakeMachine m;
    // Starting the clock away from zero shows that the end is reckoned from the present tick, 1000
    // + 18 = 1018, and that the pause is one sleep, not one for each tick.
    m.clock.now = 1000;
    m.run([&] { m.console.pause(1); });
    ASSERT_EQ(m.clock.sleeps.size(), 1u);
    EXPECT_EQ(m.clock.sleeps[0].from, 1000u);
    EXPECT_EQ(m.clock.sleeps[0].to, 1018u);
    EXPECT_FALSE(m.console.state().waiting);
    EXPECT_EQ(m.console.state().ticks_left, 0u);
    EXPECT_GT(m.display.flushes, 0);  // what was drawn is visible during the wait
}

TEST(ConsolePause, KeyPressEndsItAtOnceAndStaysInTheBuffer) {
    FakeMachine m;
    // Tick 7 falls inside the 18 ticks of the pause. The pause only notices the key and does not
    // take it, so a later read_key can still return it.
    m.clock.press_at(7, {'k'});
    m.run([&] { m.console.pause(1); });
    EXPECT_EQ(m.clock.now, 7u);
    EXPECT_FALSE(m.console.state().waiting);
    ASSERT_EQ(m.keyboard.keys.size(), 1u);
    EXPECT_EQ(m.keyboard.keys.front().bytes[0], 'k');
}

TEST(ConsolePause, KeyWaitingBeforeThePauseDoesNotShortenIt) {
    FakeMachine m;
    m.keyboard.push({'w'});
    m.run([&] { m.console.pause(2); });
    // Two seconds last their full 36 ticks: only a key that arrives during the pause ends it, and
    // the one pushed beforehand stays where it was.
    EXPECT_EQ(m.clock.now, 36u);
    EXPECT_EQ(m.keyboard.keys.size(), 1u);
}

TEST(ConsolePause, NoLimitForZeroWaitsForAKey) {
    FakeMachine m;
    // The key comes at tick 5000, so a pause that took zero as no time at all would end with the
    // clock still at 0.
    m.clock.press_at(5000, {'k'});
    m.run([&] { m.console.pause(0); });
    EXPECT_EQ(m.clock.now, 5000u);
}

TEST(ConsoleEnd, ChangesNoCellShowsCursorWhereOutputEndedAndExitsWithTheStatusGiven) {
    const struct {
        ExitStatus given;
        int status;
    } cases[] = {
        {ExitStatus::command_sent, 0},          {ExitStatus::no_port_named, 1},
        {ExitStatus::driver_not_responding, 2}, {ExitStatus::carrier_detected, 3},
        {ExitStatus::fatal_error, 255},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        const int status = m.run([&] {
            // The clear hides the cursor, so finding it visible afterwards shows that end_program
            // turned it on again. The two lines leave it at row 3, column 1, and row 3 must stay
            // blank because the end prints nothing.
            m.console.clear_screen();
            m.console.print_line("one");
            m.console.print_line("two");
            m.console.end_program(c.given);
        });
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(m.display.cursor_visible);
        EXPECT_EQ(m.display.cursor_row, 3);
        EXPECT_EQ(m.display.cursor_column, 1);
        EXPECT_EQ(m.host.restores, 1);
        EXPECT_EQ(text_at(m, 1, 1, 4), "one ");
        EXPECT_EQ(m.row_text(3), std::string(80, ' '));
    }
}

TEST(ConsoleEnd, FromLineFullTheCursorShowsInTheLastColumn) {
    FakeMachine m;
    m.run([&] {
        // The cursor now stands at column 81, which the display does not have. It is shown at
        // column 80 of the same row, and the pending line end is not carried out.
        m.console.print_text(m.console.repeat_char(80, '#'));
        m.console.end_program(ExitStatus::command_sent);
    });
    EXPECT_EQ(m.display.cursor_row, 1);
    EXPECT_EQ(m.display.cursor_column, 80);
}

}  // namespace
}  // namespace linegate::fakes
