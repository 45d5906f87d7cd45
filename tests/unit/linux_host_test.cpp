// The host on Linux: redirected standard output carries the characters the
// terminal shows (UTF-8, or ASCII stand-ins outside a UTF-8 locale) with line
// ends as they are, and the end report runs with the exit status after
// everything is restored.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/linux_host.h"

namespace linegate::linux_platform {
namespace {

// Everything `host` writes for `bytes`, through a pipe as its standard output.
std::string written(bool utf8, const std::string& bytes) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    {
        LinuxHost host(-1, ends[1], utf8);
        EXPECT_TRUE(host.output_redirected());
        host.write_output(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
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

TEST(RedirectedOutput, WrittenAsTheTerminalShowsIt) {
    const struct {
        const char* what;
        bool utf8;
        std::string bytes;
        std::string out;
    } cases[] = {
        {"shade in UTF-8", true, "A\xB1\xB1\r\n", "A\xE2\x96\x92\xE2\x96\x92\r\n"},
        {"shade in ASCII", false, "A\xB1\xB1\r\n", "A##\r\n"},
        {"box and accent in UTF-8", true, "\xC9\x82", "\xE2\x95\x94\xC3\xA9"},
        {"box and accent in ASCII", false, "\xC9\x82", "+e"},
        {"line ends alone", true, "\r\n\n\r", "\r\n\n\r"},
        {"plain text", false, " Calling syntax:", " Calling syntax:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.utf8, c.bytes), c.out) << c.what;
    }
}

int report_status(void*, int status) {
    const std::string line = "report " + std::to_string(status) + "\n";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
    return status;
}

TEST(EndReport, RunsWithTheStatusAfterEverythingIsRestored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LinuxHost host(-1, -1);
            host.set_end_report(report_status, nullptr);
            host.exit(2);
        },
        testing::ExitedWithCode(2), "^report 2\n$");
}

int unconfirmed(void*, int) {
    return 4;
}

TEST(EndReport, DecidesTheStatusTheProcessEndsWith) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LinuxHost host(-1, -1);
            host.set_end_report(unconfirmed, nullptr);
            host.exit(0);
        },
        testing::ExitedWithCode(4), "");
}

}  // namespace
}  // namespace linegate::linux_platform
