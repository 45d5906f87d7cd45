// The terminal display against a terminal model (tests/support/terminal_screen):
// what a flush writes is read back message by message (one socket message per
// write) and played on a terminal of the test's size, so that clipping, colours, cursor and the
// one-write batching are checked as a terminal would show them.
#include "platform/linux/terminal/terminal_display.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/linux/process/cleanup.h"
#include "platform/linux/process/job_control.h"
#include "support/terminal_screen.h"

namespace linegate::linux_platform {
namespace {

using fakes::TerminalScreen;

// Plays one whole output on the terminal model: nothing in it may disturb the
// user's terminal (a wrap, a line feed, a cursor off the edge, a sequence the
// display has no reason to send), and it ends no sequence half-way.
void play(TerminalScreen& t, const std::string& bytes) {
    t.feed(bytes);
    EXPECT_THAT(t.faults(), ::testing::IsEmpty());
    EXPECT_FALSE(t.partial()) << "the output ends inside a sequence or a character";
}

class TerminalDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0); }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
    }

    TerminalDisplay make(bool utf8 = true, bool colour = true) {
        return TerminalDisplay(fds_[0], true, utf8, colour, [this](int& r, int& c) {
            r = rows_;
            c = columns_;
            return true;
        });
    }

    // Every write since the last call, one string per write.
    std::vector<std::string> writes() {
        std::vector<std::string> got;
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                return got;
            }
            got.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string one_write() {
        const std::vector<std::string> got = writes();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? std::string() : got.front();
    }

    int fds_[2] = {-1, -1};
    int rows_ = 25;
    int columns_ = 80;
};

constexpr const char* SHADE = "\xe2\x96\x92";

TEST(TerminalDisplayColours, EachAttributeGetsItsOwnColours) {
    struct Case {
        std::uint8_t attribute;
        const char* sequence;
    };
    const Case cases[] = {
        {0x07, "\x1b[0;37;40m"},    // light grey on black, never the terminal's own
        {0x0F, "\x1b[0;97;40m"},    // bright white
        {0x4E, "\x1b[0;93;41m"},    // yellow on red
        {0x08, "\x1b[0;90;40m"},    // dark grey
        {0x1E, "\x1b[0;93;44m"},    // yellow on blue: PC blue is the terminal's 4
        {0x36, "\x1b[0;33;46m"},    // brown on cyan
        {0x59, "\x1b[0;94;45m"},    // light blue on magenta
        {0x6C, "\x1b[0;91;43m"},    // light red on brown
        {0x20, "\x1b[0;30;42m"},    // black on green
        {0x8F, "\x1b[0;97;40;5m"},  // blinking bright white
        {0xF0, "\x1b[0;30;47;5m"},  // blinking black on light grey
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalDisplay::colour_sequence(c.attribute), c.sequence) << int(c.attribute);
    }
}

TEST(TerminalDisplayColours, WithoutColourOnlyTheOtherAttributesStay) {
    struct Case {
        std::uint8_t attribute;
        const char* sequence;
    };
    const Case cases[] = {
        {0x07, "\x1b[0m"},      // plain text: the terminal's own colours
        {0x0F, "\x1b[0;1m"},    // emphasis: bright white is bold
        {0x4E, "\x1b[0;1m"},    // the banner: bright yellow is bold, the red goes
        {0x08, "\x1b[0;1m"},    // dark grey is the bright half of black
        {0x36, "\x1b[0m"},      // brown on cyan: neither is bright
        {0x70, "\x1b[0;7m"},    // black on light grey: reverse video
        {0x78, "\x1b[0;1;7m"},  // dark grey on light grey
        {0x71, "\x1b[0m"},      // blue on light grey: a colour, not reverse
        {0x8F, "\x1b[0;1;5m"},  // blinking bright white
        {0xF0, "\x1b[0;7;5m"},  // blinking black on light grey
        {0x87, "\x1b[0;5m"},    // blinking plain text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalDisplay::plain_sequence(c.attribute), c.sequence) << int(c.attribute);
    }
}

TEST_F(TerminalDisplayTest, WithoutColourTheSameCellsAreDrawnInPlace) {
    // The banner's cells, plain text and emphasis, drawn once in colour and once
    // without: the same characters in the same places, the same cursor and wipe,
    // and no colour in the second.
    const auto draw = [](TerminalDisplay& display) {
        display.show_cursor(false);
        display.clear(0x07);
        for (int column = 6; column <= 9; ++column) {
            display.put_cell(1, column, static_cast<std::uint8_t>("LINE"[column - 6]), 0x4E);
        }
        display.put_cell(2, 74, 177, 0x4E);
        display.put_cell(5, 2, 'o', 0x07);
        display.put_cell(6, 2, 'E', 0x0F);
        display.set_cursor(7, 1);
        display.show_cursor(true);
        display.flush();
    };
    TerminalScreen coloured(25, 80);
    {
        TerminalDisplay display = make(true, true);
        draw(display);
        play(coloured, one_write());
    }
    TerminalScreen plain(25, 80);
    TerminalDisplay display = make(true, false);
    draw(display);
    const std::string out = one_write();
    play(plain, out);
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(plain.text(row, 1, 80), coloured.text(row, 1, 80)) << "row " << row;
    }
    EXPECT_EQ(plain.erases(), 1);
    EXPECT_EQ(plain.row(), 7);
    EXPECT_EQ(plain.column(), 1);
    EXPECT_TRUE(plain.cursor_visible());
    EXPECT_EQ(plain.at(1, 6).rendition, "0;1");
    EXPECT_EQ(plain.at(2, 74).rendition, "0;1");
    EXPECT_EQ(plain.at(5, 2).rendition, "") << "a bare reset";
    EXPECT_EQ(plain.at(6, 2).rendition, "0;1");
    int coloured_cells = 0;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const TerminalScreen::Cell& cell = plain.at(row, column);
            coloured_cells += cell.foreground != 39 || cell.background != 49 ? 1 : 0;
        }
    }
    EXPECT_EQ(coloured_cells, 0) << "cells in colours other than the terminal's own";
}

TEST_F(TerminalDisplayTest, ClearAndBannerCellsComeOutInOneWrite) {
    TerminalDisplay display = make();
    display.show_cursor(false);
    display.clear(0x07);
    for (int column = 6; column <= 9; ++column) {
        display.put_cell(1, column, static_cast<std::uint8_t>("LINE"[column - 6]), 0x4E);
    }
    display.put_cell(2, 74, 177, 0x4E);
    display.put_cell(3, 8, 177, 0x4E);
    display.set_cursor(4, 1);
    EXPECT_TRUE(writes().empty()) << "nothing may go out before the flush";
    display.flush();
    const std::string out = one_write();

    TerminalScreen t(25, 80);
    t.at(5, 1).character = U'o';  // anything the terminal showed before
    play(t, out);
    EXPECT_EQ(t.erases(), 1);
    EXPECT_FALSE(t.cursor_visible());
    EXPECT_LT(out.find("\x1b[?25l"), out.find("L")) << "the cursor is hidden before drawing";
    EXPECT_EQ(t.text(1, 6, 1), "L");
    EXPECT_EQ(t.at(1, 6).rendition, "0;93;41");
    EXPECT_EQ(t.text(2, 74, 1), SHADE);
    EXPECT_EQ(t.at(2, 74).rendition, "0;93;41");
    EXPECT_EQ(t.text(3, 8, 1), SHADE);
    for (int row : {1, 5, 25}) {
        for (int column : {1, 5, 79, 80}) {
            EXPECT_EQ(t.text(row, column, 1), " ") << row << "," << column;
            EXPECT_EQ(t.at(row, column).rendition, "0;37;40") << row << "," << column;
        }
    }
    EXPECT_EQ(t.row(), 4);
    EXPECT_EQ(t.column(), 1);
}

TEST_F(TerminalDisplayTest, FlushWithNothingNewWritesNothing) {
    TerminalDisplay display = make();
    display.flush();
    EXPECT_TRUE(writes().empty()) << "an untouched terminal is left alone";
    display.clear(0x07);
    display.flush();
    one_write();
    display.put_cell(5, 5, 'x', 0x07);
    display.put_cell(5, 5, ' ', 0x07);  // back to what the terminal shows
    display.flush();
    EXPECT_TRUE(writes().empty());
}

TEST_F(TerminalDisplayTest, OnlyChangedCellsAreDrawnAgain) {
    TerminalDisplay display = make();
    display.clear(0x07);
    display.flush();
    writes();
    display.put_cell(7, 10, 'Q', 0x0F);
    display.set_cursor(7, 11);
    display.flush();
    // No wipe, no other cell, and no move for a cursor that is already in its place.
    EXPECT_EQ(one_write(), "\x1b[7;10H\x1b[0;97;40mQ");
}

TEST_F(TerminalDisplayTest, SmallTerminalGetsOnlyTheCellsThatFit) {
    rows_ = 10;
    columns_ = 40;
    TerminalDisplay display = make();
    display.clear(0x07);
    for (int column = 1; column <= 80; ++column) {
        display.put_cell(10, column, 'a', 0x1E);
    }
    display.put_cell(11, 1, 'b', 0x07);
    display.put_cell(25, 80, 'c', 0x07);
    display.set_cursor(12, 60);
    display.show_cursor(true);
    display.flush();
    const std::string out = one_write();
    EXPECT_EQ(out.find('b'), std::string::npos);
    EXPECT_EQ(out.find('c'), std::string::npos);

    TerminalScreen t(10, 40);
    play(t, out);  // fails on any wrap or cursor move off the terminal
    EXPECT_EQ(t.text(10, 40, 1), "a");
    EXPECT_EQ(t.at(10, 40).rendition, "0;93;44");
    EXPECT_EQ(t.row(), 10) << "the cursor stays on the terminal";
    EXPECT_EQ(t.column(), 40);
}

TEST_F(TerminalDisplayTest, SizeChangeDrawsTheWholeScreenAgain) {
    rows_ = 10;
    columns_ = 40;
    TerminalDisplay display = make();
    display.clear(0x07);
    display.put_cell(2, 2, 'k', 0x07);
    display.put_cell(20, 60, 'z', 0x4E);
    display.flush();
    EXPECT_EQ(one_write().find('z'), std::string::npos);

    rows_ = 25;
    columns_ = 80;
    display.flush();
    TerminalScreen t(25, 80);
    play(t, one_write());
    EXPECT_EQ(t.erases(), 1);
    EXPECT_EQ(t.text(20, 60, 1), "z");
    EXPECT_EQ(t.at(20, 60).rendition, "0;93;41");
    EXPECT_EQ(t.text(2, 2, 1), "k");
    EXPECT_EQ(t.at(25, 80).rendition, "0;37;40");
}

TEST_F(TerminalDisplayTest, ScrollMovesTheWindowAndKeepsTheLastRow) {
    TerminalDisplay display = make();
    display.clear(0x07);
    display.put_cell(1, 1, 'a', 0x07);
    display.put_cell(2, 1, 'b', 0x07);
    display.put_cell(24, 3, 'y', 0x07);
    display.put_cell(25, 1, 'z', 0x07);
    display.flush();
    TerminalScreen t(25, 80);
    play(t, one_write());

    display.scroll_window(0x17);
    display.flush();
    play(t, one_write());
    EXPECT_EQ(t.text(1, 1, 1), "b");
    EXPECT_EQ(t.text(23, 3, 1), "y");
    EXPECT_EQ(t.text(24, 3, 1), " ");
    EXPECT_EQ(t.at(24, 3).rendition, "0;37;44");
    EXPECT_EQ(t.at(24, 80).rendition, "0;37;44");
    EXPECT_EQ(t.text(25, 1, 1), "z");
    EXPECT_EQ(t.at(25, 2).rendition, "0;37;40");
}

TEST_F(TerminalDisplayTest, CursorIsShownAgainAtTheConsoleCursor) {
    TerminalDisplay display = make();
    display.show_cursor(false);
    display.clear(0x07);
    display.set_cursor(5, 51);
    display.flush();
    TerminalScreen t(25, 80);
    play(t, one_write());
    EXPECT_FALSE(t.cursor_visible());

    display.set_cursor(12, 1);
    display.show_cursor(true);
    display.flush();
    const std::string out = one_write();
    play(t, out);
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_EQ(t.row(), 12);
    EXPECT_EQ(t.column(), 1);
    EXPECT_LT(out.find("\x1b[12;1H"), out.find("\x1b[?25h"));
}

TEST_F(TerminalDisplayTest, WithoutUtf8TheShadeIsAHash) {
    TerminalDisplay display = make(false);
    display.clear(0x07);
    display.put_cell(3, 8, 177, 0x4E);
    display.put_cell(3, 9, 130, 0x4E);
    display.flush();
    TerminalScreen t(25, 80);
    const std::string out = one_write();
    play(t, out);
    EXPECT_EQ(t.text(3, 8, 1), "#");
    EXPECT_EQ(t.text(3, 9, 1), "e");
    for (unsigned char c : out) {
        EXPECT_LT(c, 0x80) << "only ASCII without UTF-8";
    }
}

TEST_F(TerminalDisplayTest, ControlCodeSymbolsDoNotTrustTheCursor) {
    // A terminal may draw these symbols two columns wide: the next cell is placed
    // by position, not by where the symbol left the cursor.
    TerminalDisplay display = make();
    display.clear(0x07);
    display.flush();
    writes();
    display.put_cell(6, 1, 1, 0x07);
    display.put_cell(6, 2, 'x', 0x07);
    display.set_cursor(6, 3);
    display.flush();
    EXPECT_EQ(one_write(), "\x1b[6;1H\xe2\x98\xba\x1b[6;2Hx");
}

TEST_F(TerminalDisplayTest, InactiveDisplayWritesNothingAtAll) {
    TerminalDisplay display(fds_[0], false, true, true, [](int& r, int& c) {
        r = 25;
        c = 80;
        return true;
    });
    display.show_cursor(false);
    display.clear(0x07);
    display.put_cell(1, 1, 'x', 0x4E);
    display.scroll_window(0x07);
    display.set_cursor(12, 1);
    display.show_cursor(true);
    display.flush();
    EXPECT_TRUE(writes().empty());
    run_cleanups();
    EXPECT_TRUE(writes().empty()) << "nothing to restore";
}

TEST_F(TerminalDisplayTest, RestoreResetsColoursAndShowsTheCursor) {
    TerminalDisplay display = make();
    display.show_cursor(false);
    display.clear(0x4E);
    display.flush();
    writes();
    run_cleanups();  // as a signal handler would
    const std::string out = one_write();
    EXPECT_EQ(out, "\x18\x1b[0m\x1b[?25h");
}

TEST_F(TerminalDisplayTest, StopRestoresAndContinueDrawsEverythingAgain) {
    TerminalDisplay display = make();
    display.show_cursor(false);
    display.clear(0x07);
    display.put_cell(3, 4, 'k', 0x4E);
    display.set_cursor(5, 6);
    display.flush();
    writes();

    give_up_terminal();  // as the stop request's handler does
    EXPECT_EQ(one_write(), "\x18\x1b[0m\x1b[?25h");
    display.flush();
    EXPECT_TRUE(writes().empty()) << "drawn while the terminal was given up";

    continued(true);  // in the foreground
    display.flush();
    TerminalScreen t(25, 80);
    play(t, one_write());
    EXPECT_EQ(t.erases(), 1);
    EXPECT_EQ(t.text(3, 4, 1), "k");
    EXPECT_EQ(t.at(3, 4).rendition, "0;93;41");
    EXPECT_EQ(t.at(25, 80).rendition, "0;37;40");
    EXPECT_FALSE(t.cursor_visible());
    EXPECT_EQ(t.row(), 5);
    EXPECT_EQ(t.column(), 6);
}

TEST_F(TerminalDisplayTest, InTheBackgroundNothingIsDrawnUntilTakenAgain) {
    TerminalDisplay display = make();
    display.clear(0x07);
    display.flush();
    writes();
    // The stop that something new to draw asks for (SIGTTOU) goes to the whole
    // process group: the display runs in a child of a group of its own, where the
    // signal is ignored, so that it cannot stop and the cells wait.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        give_up_terminal();
        continued(false);  // in the background
        display.put_cell(7, 8, 'q', 0x07);
        display.flush();
        continued(true);
        display.flush();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The restore before the stop, then nothing until the whole screen is drawn.
    const std::vector<std::string> got = writes();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "\x18\x1b[0m\x1b[?25h");
    TerminalScreen t(25, 80);
    play(t, got[1]);
    EXPECT_EQ(t.erases(), 1);
    EXPECT_EQ(t.text(7, 8, 1), "q");
}

TEST_F(TerminalDisplayTest, UnknownSizeCountsAs80By25) {
    TerminalDisplay display(fds_[0], true, true, true, [](int&, int&) { return false; });
    display.clear(0x07);
    display.put_cell(25, 80, 'e', 0x07);
    display.flush();
    TerminalScreen t(25, 80);
    play(t, one_write());
    EXPECT_EQ(t.text(25, 80, 1), "e");
}

}  // namespace
}  // namespace linegate::linux_platform
