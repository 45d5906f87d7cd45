// The command tail and its parse: the port number as first or second word,
// with or without "COM", the X option, the text helpers, and fatal errors.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/fatal_error.h"
#include "modem/truth.h"
#include "support/describe_text.h"
#include "support/fake_console.h"

namespace linegate {
namespace {

using fakes::describe;

constexpr bool T = true;
constexpr bool F = false;

// The tail as the program hands it to the parse.
std::string tail_of(std::string typed) {
    typed += '\r';
    return std::string(read_command_tail(std::span<char>(typed.data(), typed.size())));
}

struct ParseCase {
    std::string typed;
    int port_number;
    bool restore_on_hook;
    bool arguments_invalid;
};

TEST(ParseTail, EdgeCases) {
    const std::vector<ParseCase> cases = {
        {"3", 3, F, F},
        {"3 X", 3, T, F},
        {"3X", 3, T, F},
        {"X 3", 3, T, F},
        {"COM3", 3, F, F},
        {"com3 x", 3, T, F},
        {"COM 3", 3, F, F},
        {"X COM3", 3, T, F},
        {"3COM", 3, F, F},
        {"1 2", 12, F, F},
        {"3 .5", 4, F, F},
        {"3 4 X", 34, T, F},
        {".5 3", 1, F, F},
        {"8 EXIT", 8, T, F},
        {"3 E 1", 30, F, F},
        {"2.5", 2, F, F},
        {"3.5", 4, F, F},
        {"0.5", 0, F, T},
        {"-0.4 2", 2, F, F},
        {"-1", -1, F, F},
        {"&H3", 3, F, F},
        {"&HFFFF", -1, F, F},
        {"& H3", 0, F, T},
        {"0", 0, F, T},
        {"X", 0, T, T},
        {"X\t3", 0, T, T},
        {"32767", 32767, F, F},
        {"-32768.5", -32768, F, F},
        {"3%", 3, F, F},
        {"  5  ", 5, F, F},
        {"", 0, F, T},
        // A few more paths through the steps.
        {"COMX 7", 7, T, F},     // the first word holds the X, the second the number
        {"X COMCOM3", 0, T, T},  // only one "COM" is dropped
        {"X 0 5", 5, T, F},      // the second word goes on with its own blanks
        {"X -0", 0, T, T},
    };
    for (const ParseCase& c : cases) {
        const ParseResult result = parse_tail(tail_of(c.typed));
        EXPECT_EQ(result.error, FatalError::none) << describe(c.typed);
        EXPECT_EQ(result.request.port_number, c.port_number) << describe(c.typed);
        EXPECT_EQ(result.request.restore_on_hook, c.restore_on_hook ? TRUE_FLAG : FALSE_FLAG)
            << describe(c.typed);
        EXPECT_EQ(result.request.arguments_invalid, c.arguments_invalid ? TRUE_FLAG : FALSE_FLAG)
            << describe(c.typed);
    }
}

TEST(ParseTail, ActsAsIfTheLineWereUpperCase) {
    // Straight to the parse, without read_command_tail's upper-casing.
    const std::vector<ParseCase> cases = {
        {"com3 x", 3, T, F}, {"x com3", 3, T, F}, {"8 exit", 8, T, F},
        {"&hff", 255, F, F}, {"1d1", 10, F, F},   {"  Com4", 4, F, F},
    };
    for (const ParseCase& c : cases) {
        const ParseResult result = parse_tail(c.typed);
        EXPECT_EQ(result.error, FatalError::none) << describe(c.typed);
        EXPECT_EQ(result.request.port_number, c.port_number) << describe(c.typed);
        EXPECT_EQ(is_set(result.request.restore_on_hook), c.restore_on_hook) << describe(c.typed);
        EXPECT_EQ(is_set(result.request.arguments_invalid), c.arguments_invalid)
            << describe(c.typed);
    }
}

TEST(ParseTail, TailLengthIsNotBounded) {
    const std::string tail = "X" + std::string(100000, ' ') + "COM7" + std::string(70000, 'Y');
    const ParseResult result = parse_tail(tail);
    EXPECT_EQ(result.error, FatalError::none);
    EXPECT_EQ(result.request.port_number, 7);
    EXPECT_TRUE(is_set(result.request.restore_on_hook));
    EXPECT_FALSE(is_set(result.request.arguments_invalid));
}

struct FatalCase {
    std::string typed;
    FatalError error;
};

TEST(ParseTail, NumbersThatCannotBeRepresentedAreFatal) {
    const std::vector<FatalCase> cases = {
        {"32768", FatalError::overflow},         {"32767.5", FatalError::overflow},
        {"99999", FatalError::overflow},         {"1E5", FatalError::overflow},
        {"99999 3", FatalError::overflow},  // the first attempt reads 999993
        {"X 99999", FatalError::overflow},  // in the second attempt
        {"1E400", FatalError::overflow},    // beyond the largest double
        {"3.5%", FatalError::type_mismatch},     {"40000%", FatalError::type_mismatch},
        {"40000% 3", FatalError::type_mismatch},  // no second attempt after a fatal first
        {"X 3.5%", FatalError::type_mismatch},   {"COM1E400 3", FatalError::overflow},
    };
    for (const FatalCase& c : cases) {
        EXPECT_EQ(parse_tail(tail_of(c.typed)).error, c.error) << describe(c.typed);
    }
}

TEST(ParseCommandLine, ReturnsTheRequestOrEndsWithTheFatalErrorReport) {
    {
        fakes::FakeMachine m;
        HookRequest request;
        const int status = m.run([&] { request = parse_command_line("COM5 X", m.console); });
        EXPECT_EQ(status, -1);
        EXPECT_EQ(request.port_number, 5);
        EXPECT_TRUE(is_set(request.restore_on_hook));
        EXPECT_FALSE(is_set(request.arguments_invalid));
    }
    for (const FatalCase& c : std::vector<FatalCase>{{"X 99999", FatalError::overflow},
                                                     {"3.5%", FatalError::type_mismatch}}) {
        fakes::FakeMachine m;
        m.host.input_is_redirected = true;
        m.host.output_is_redirected = true;
        const int status = m.run([&] { parse_command_line(c.typed, m.console); });
        EXPECT_EQ(status, 255) << c.typed;
        EXPECT_EQ(m.host.output.rfind("\r\n" + std::string(fatal_error_text(c.error)) + " in ", 0),
                  0u)
            << c.typed << " wrote " << m.host.output;
    }
}

struct TailCase {
    std::string raw;
    std::string tail;
    std::size_t rest;  // characters of raw after the tail's end, left as they were
};

TEST(ReadCommandTail, SkipsLeadingBlanksEndsAtCrOrNulAndUpperCases) {
    const std::vector<TailCase> cases = {
        {" 3\r", "3", 0},
        {"   com3 x\r", "COM3 X", 0},
        {"\t3\r", "\t3", 0},  // a tab is no blank
        {"5  \r", "5  ", 0},  // trailing blanks stay
        {"a\tb\r", "A\tB", 0},
        {"3\rabc", "3", 3},  // nothing after the carriage return is read
        {std::string("3\0x\r", 4), "3", 2},
        {"3x", "3X", 0},                          // no carriage return: the end of the buffer
        {"`az{@[\xe4\x80", "`AZ{@[\xe4\x80", 0},  // only a-z change
        {"    \r", "", 0},
        {"\r", "", 0},
        {"", "", 0},
        {"   ", "", 0},
    };
    for (const TailCase& c : cases) {
        std::string raw = c.raw;
        const std::string_view tail = read_command_tail(std::span<char>(raw.data(), raw.size()));
        EXPECT_EQ(std::string(tail), c.tail) << describe(c.raw);
        if (c.rest > 0) {
            EXPECT_EQ(raw.substr(raw.size() - c.rest), c.raw.substr(c.raw.size() - c.rest))
                << describe(c.raw) << ": characters after the end were changed";
        }
        if (!tail.empty()) {
            EXPECT_GE(tail.data(), raw.data());  // a view into the buffer
            EXPECT_LE(tail.data() + tail.size(), raw.data() + raw.size());
        }
    }
}

TEST(TextHelpers, TrimFindAndTextFrom) {
    EXPECT_EQ(trim_leading_blanks("  A B "), "A B ");
    EXPECT_EQ(trim_leading_blanks("\t A"), "\t A");
    EXPECT_EQ(trim_leading_blanks("   "), "");
    EXPECT_EQ(trim_leading_blanks(""), "");

    EXPECT_EQ(find_text("COM3", "COM"), 1u);
    EXPECT_EQ(find_text("3COM", "COM"), 2u);
    EXPECT_EQ(find_text("CO", "COM"), 0u);
    EXPECT_EQ(find_text("COCOM", "COM"), 3u);
    EXPECT_EQ(find_text("com3", "COM"), 0u);  // bytes compared exactly
    EXPECT_EQ(find_text("A X X", "X"), 3u);
    EXPECT_EQ(find_text("", "X"), 0u);
    EXPECT_EQ(find_text("", ""), 0u);
    // The parse's form: letters of t read as upper case, everything else exact.
    EXPECT_EQ(find_text("com3", "COM", LetterCase::as_upper_case), 1u);
    EXPECT_EQ(find_text("3cOm", "COM", LetterCase::as_upper_case), 2u);
    EXPECT_EQ(find_text("\xe3x", "X", LetterCase::as_upper_case), 2u);
    EXPECT_EQ(find_text("\xc3", "\xe3", LetterCase::as_upper_case), 0u);
    EXPECT_EQ(find_text("", "X", LetterCase::as_upper_case), 0u);

    EXPECT_EQ(text_from("COM3", 4), "3");
    EXPECT_EQ(text_from("COM3", 1), "COM3");
    EXPECT_EQ(text_from("COM", 4), "");
    EXPECT_EQ(text_from("COM", 9), "");
    EXPECT_EQ(text_from("", 1), "");
}

}  // namespace
}  // namespace linegate
