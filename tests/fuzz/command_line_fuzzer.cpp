// Fuzzes the command-line reading: any bytes as the raw command tail (or as
// arguments joined by blanks, as the program's entry joins them), through
// read_command_tail, parse_tail and parse_command_line on fakes. The tail must
// be a view of the raw bytes with the documented form, the request must be
// consistent with itself and with the tail, and a number that cannot be
// represented must end the program with exit code 255 and its one report.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "checking_display.h"
#include "console/console.h"
#include "console/fatal_error.h"
#include "fuzz_check.h"
#include "modem/truth.h"
#include "report_text.h"
#include "support/fake_console.h"

namespace linegate::fuzz {
namespace {

constexpr std::uint32_t PROMPT_KEY_TICK = 1000;

bool is_flag(std::int16_t flag) {
    return flag == TRUE_FLAG || flag == FALSE_FLAG;
}

// The raw tail and what read_command_tail made of it.
void check_tail(const std::vector<char>& original, const std::vector<char>& raw,
                std::string_view tail) {
    FUZZ_CHECK(tail.data() >= raw.data() && tail.data() + tail.size() <= raw.data() + raw.size());
    const auto start = static_cast<std::size_t>(tail.data() - raw.data());
    const std::size_t end = start + tail.size();
    for (std::size_t i = 0; i < start; ++i) {
        FUZZ_CHECK(original[i] == ' ');  // only blanks skipped
    }
    FUZZ_CHECK(tail.empty() || tail.front() != ' ');
    FUZZ_CHECK(end == raw.size() || raw[end] == '\r' || raw[end] == '\0');
    for (std::size_t i = start; i < end; ++i) {
        const char c = original[i];
        FUZZ_CHECK(c != '\r' && c != '\0');
        FUZZ_CHECK(raw[i] == (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
    for (std::size_t i = end; i < raw.size(); ++i) {
        FUZZ_CHECK(raw[i] == original[i]);  // nothing after the end is touched
    }
}

void check_request(std::string_view tail, const ParseResult& result) {
    const HookRequest& r = result.request;
    FUZZ_CHECK(is_flag(r.restore_on_hook) && is_flag(r.arguments_invalid));
    if (result.error != FatalError::none) {
        FUZZ_CHECK(result.error == FatalError::overflow ||
                   result.error == FatalError::type_mismatch);
        return;
    }
    FUZZ_CHECK(is_set(r.arguments_invalid) == (r.port_number == 0));
    // The tail holds no lower-case letters, and neither leading blanks nor a dropped
    // "COM" hold an X: the option is any X in the tail.
    FUZZ_CHECK(is_set(r.restore_on_hook) == (tail.find('X') != std::string_view::npos));
    // Without a decimal digit and without an &-form there is no number at all.
    if (tail.find_first_of("0123456789&") == std::string_view::npos) {
        FUZZ_CHECK(r.port_number == 0);
    }
    // The everyday form: an optional "COM", one to four digits, and nothing after them
    // but blanks and X options.
    std::string_view rest = tail.substr(0, 3) == "COM" ? tail.substr(3) : tail;
    int value = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && digits <= 4 && rest[digits] >= '0' && rest[digits] <= '9') {
        value = value * 10 + (rest[digits] - '0');
        ++digits;
    }
    rest.remove_prefix(digits);
    if (digits >= 1 && digits <= 4 && rest.find_first_not_of(" X") == std::string_view::npos) {
        FUZZ_CHECK(r.port_number == value);
    }
}

// parse_command_line on fakes: the request back when parse_tail found no error,
// otherwise exit code 255 and the report of exactly that error.
void check_program_outcome(std::string_view tail, const ParseResult& expected, std::uint8_t setup) {
    CheckingDisplay display;
    fakes::FakeClock clock;
    fakes::FakeKeyboard keyboard{clock};
    fakes::FakeHost host;
    clock.keyboard = &keyboard;
    host.output_is_redirected = (setup & 1) != 0;
    host.input_is_redirected = (setup & 2) != 0;
    keyboard.input_ends = host.input_is_redirected;
    clock.press_at(PROMPT_KEY_TICK, {'K'});
    Console console(display, keyboard, clock, host);

    int status = -1;
    HookRequest request;
    try {
        console.start_console();
        request = parse_command_line(tail, console);
    } catch (const fakes::ProgramExit& exit) {
        status = exit.status;
    }
    if (expected.error == FatalError::none) {
        FUZZ_CHECK(status == -1);
        FUZZ_CHECK(request.port_number == expected.request.port_number);
        FUZZ_CHECK(request.restore_on_hook == expected.request.restore_on_hook);
        FUZZ_CHECK(request.arguments_invalid == expected.request.arguments_invalid);
        FUZZ_CHECK(host.output.empty());
        return;
    }
    FUZZ_CHECK(status == 255);
    FUZZ_CHECK(host.restores == 1);
    FUZZ_CHECK(display.cursor_visible);
    if (host.output_is_redirected) {
        const std::string_view out = host.output;
        FUZZ_CHECK(out.substr(0, 2) == "\r\n");
        FUZZ_CHECK(starts_with_report_line(out.substr(2), fatal_error_text(expected.error)));
        const std::size_t line_length =
            fatal_error_text(expected.error).size() + REPORT_MIDDLE.size() + ADDRESS_LENGTH;
        FUZZ_CHECK(out.size() == 2 + line_length + 2);
        FUZZ_CHECK(out.substr(out.size() - 2) == "\r\n");
        return;
    }
    FUZZ_CHECK(host.output.empty());
    // From the start cursor (1, 1): CR LF, then the report line on row 2; the key
    // prompt two rows further down unless standard input is redirected.
    std::string rows[4];
    for (int row = 2; row <= 4; ++row) {
        for (int column = 1; column <= 80; ++column) {
            rows[row - 1].push_back(static_cast<char>(console.screen().at(row, column).code));
        }
    }
    FUZZ_CHECK(starts_with_report_line(rows[1], fatal_error_text(expected.error)));
    const bool prompted = rows[3].rfind(KEY_PROMPT, 0) == 0;
    FUZZ_CHECK(prompted == !host.input_is_redirected);
}

}  // namespace
}  // namespace linegate::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace linegate;
    using namespace linegate::fuzz;
    if (size == 0) {
        return 0;
    }
    const std::uint8_t setup = data[0];
    std::vector<char> raw;
    if ((setup & 4) != 0) {
        // Arguments separated by NUL, joined by single blanks and closed by a carriage
        // return, the way the program's entry builds the tail from its arguments.
        for (std::size_t i = 1; i < size; ++i) {
            raw.push_back(data[i] == '\0' ? ' ' : static_cast<char>(data[i]));
        }
        raw.push_back('\r');
    } else {
        raw.assign(data + 1, data + size);  // exactly the input: no terminator to lean on
    }
    const std::vector<char> original = raw;
    const std::string_view tail = read_command_tail(std::span<char>(raw.data(), raw.size()));
    check_tail(original, raw, tail);

    const ParseResult result = parse_tail(tail);
    check_request(tail, result);
    if (!tail.empty()) {
        check_program_outcome(tail, result, setup);
    }
    return 0;
}
