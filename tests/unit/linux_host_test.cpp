// The host on Linux: output to a file, or to a terminal that cannot move its
// cursor, counts as redirected; redirected standard output carries the
// characters the terminal shows (UTF-8, or ASCII stand-ins outside a UTF-8
// locale) with each line ending in line feed alone, to the journal without
// blank lines, and the end report runs with the exit status after everything
// is restored.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/linux/host/linux_host.h"
#include "support/pty_pair.h"

namespace linegate::linux_platform {
namespace {

// Everything `host` writes for `pieces`, each given to write_output on its own,
// through a pipe as its standard output (the journal when `journal`).
std::string written(bool utf8, std::initializer_list<std::string> pieces, bool journal = false) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    {
        LinuxHost host(-1, ends[1], utf8, journal);
        EXPECT_TRUE(host.output_redirected());
        for (const std::string& bytes : pieces) {
            host.write_output(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        }
    }
    close(ends[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    return out;
}

TEST(RedirectedOutput, ATerminalThatCannotMoveItsCursorCountsAsRedirected) {
    fakes::PtyPair pty;
    ASSERT_TRUE(pty.made());
    pty.hold_slave();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const struct {
        int fd;
        bool screen_on_terminal;
        bool terminal;
        bool redirected;
    } cases[] = {
        {pty.slave, true, true, false},
        {pty.slave, false, true, true},
        {ends[1], true, false, true},
        {ends[1], false, false, true},
    };
    for (const auto& c : cases) {
        LinuxHost host(-1, c.fd, true, false, c.screen_on_terminal);
        EXPECT_EQ(host.output_terminal(), c.terminal) << c.fd << " " << c.screen_on_terminal;
        EXPECT_EQ(host.output_redirected(), c.redirected) << c.fd << " " << c.screen_on_terminal;
    }
    close(ends[0]);
    close(ends[1]);
}

TEST(RedirectedOutput, WrittenAsTheTerminalShowsIt) {
    const struct {
        const char* what;
        bool utf8;
        std::string bytes;
        std::string out;
    } cases[] = {
        {"shade in UTF-8", true, "A\xB1\xB1\r\n", "A\xE2\x96\x92\xE2\x96\x92\n"},
        {"shade in ASCII", false, "A\xB1\xB1\r\n", "A##\n"},
        {"box and accent in UTF-8", true, "\xC9\x82", "\xE2\x95\x94\xC3\xA9"},
        {"box and accent in ASCII", false, "\xC9\x82", "+e"},
        {"plain text", false, " Calling syntax:", " Calling syntax:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.utf8, {c.bytes}), c.out) << c.what;
    }
}

TEST(RedirectedOutput, LinesEndInLineFeedAloneBlankLinesLeftOutOnlyInTheJournal) {
    const struct {
        const char* what;
        std::initializer_list<std::string> pieces;
        std::string out;         // to a file or a pipe
        std::string to_journal;  // to the journal
    } cases[] = {
        {"CR LF in one write", {"A\r\nB\r\n"}, "A\nB\n", "A\nB\n"},
        {"CR and LF in two writes", {"A\r", "\nB\r", "\n"}, "A\nB\n", "A\nB\n"},
        {"blank lines", {"A\r\n\r\n  \r\n B\r\n\r\n"}, "A\n\n  \n B\n\n", "A\n B\n"},
        {"blank lines byte by byte",
         {"\r", "\n", " ", "\r", "\n", "A", "\r", "\n"},
         "\n \nA\n",
         "A\n"},
        {"blanks kept before text", {"   ", " x  ", "\r\n"}, "    x  \n", "    x  \n"},
        {"LF alone", {"A\nB\n\n"}, "A\nB\n\n", "A\nB\n"},
        {"a CR before anything but LF stays", {"A\rB\r\r\n"}, "A\rB\r\n", "A\rB\r\n"},
        {"a lone CR stays a line's content", {"\r", "\r\n"}, "\r\n", "\r\n"},
        {"a CR left at the end is written", {"A\r"}, "A\r", "A\r"},
        {"an unended line of blanks", {"A\r\n  "}, "A\n  ", "A\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(true, c.pieces), c.out) << c.what;
        EXPECT_EQ(written(true, c.pieces, true), c.to_journal) << c.what << " (journal)";
    }
}

// Writes the status it was given and answers `answer`, or that status when it is negative.
class StatusReport : public ExitReport {
  public:
    explicit StatusReport(int answer = -1) : answer_(answer) {}
    int report_exit(int status) override {
        const std::string line = "report " + std::to_string(status) + "\n";
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
        return answer_ < 0 ? status : answer_;
    }

  private:
    int answer_;
};

TEST(ExitReport, RunsWithTheStatusAfterEverythingIsRestored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StatusReport report;
            LinuxHost host(-1, -1);
            host.set_exit_report(&report);
            host.exit(2);
        },
        testing::ExitedWithCode(2), "^report 2\n$");
}

TEST(ExitReport, DecidesTheStatusTheProcessEndsWith) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StatusReport report(4);
            LinuxHost host(-1, -1);
            host.set_exit_report(&report);
            host.exit(0);
        },
        testing::ExitedWithCode(4), "^report 0\n$");
}

}  // namespace
}  // namespace linegate::linux_platform
