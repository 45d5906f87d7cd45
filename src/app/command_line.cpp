// The command tail and its parse into a HookRequest: the port number, with or
// without a leading "COM", as the first or the second word, and X anywhere.
#include "app/command_line.h"

#include <cstddef>
#include <span>
#include <string_view>

#include "app/number_reader.h"
#include "app/upper_case.h"
#include "console/fatal_error.h"
#include "modem/hook_request.h"
#include "modem/truth.h"

namespace linegate {

namespace {

constexpr char BLANK = ' ';
constexpr char CARRIAGE_RETURN = '\r';
constexpr std::string_view BLANK_TEXT = " ";
constexpr std::string_view COM_PREFIX = "COM";  // dropped when a word starts with it
constexpr std::string_view RESTORE_OPTION = "X";

// The number at the start of t, rounded to a port number.
Int16Result read_port_number(std::string_view t) {
    const NumberResult number = text_to_number(t);
    if (number.error != FatalError::none) {
        return {0, number.error};
    }
    return round_to_int16(number.value);
}

}  // namespace

std::string_view read_command_tail(std::span<char> raw) {
    std::size_t start = 0;
    while (start < raw.size() && raw[start] == BLANK) {
        ++start;
    }
    std::size_t end = start;
    while (end < raw.size() && raw[end] != CARRIAGE_RETURN && raw[end] != '\0') {
        raw[end] = upper_case(raw[end]);
        ++end;
    }
    return std::string_view(raw.data() + start, end - start);
}

std::string_view trim_leading_blanks(std::string_view t) {
    std::size_t start = 0;
    while (start < t.size() && t[start] == BLANK) {
        ++start;
    }
    return std::string_view(t.data() + start, t.size() - start);
}

std::size_t find_text(std::string_view t, std::string_view p, LetterCase letters) {
    if (t.empty() || p.size() > t.size()) {
        return 0;
    }
    const bool fold = letters == LetterCase::as_upper_case;
    for (std::size_t start = 0; start + p.size() <= t.size(); ++start) {
        std::size_t matched = 0;
        while (matched < p.size() &&
               (fold ? upper_case(t[start + matched]) : t[start + matched]) == p[matched]) {
            ++matched;
        }
        if (matched == p.size()) {
            return start + 1;
        }
    }
    return 0;
}

std::string_view text_from(std::string_view t, std::size_t n) {
    if (n == 0) {
        n = 1;  // positions start at 1
    }
    if (n > t.size()) {
        return {};
    }
    return std::string_view(t.data() + (n - 1), t.size() - (n - 1));
}

ParseResult parse_tail(std::string_view tail) {
    ParseResult result;
    HookRequest& request = result.request;

    std::string_view second_argument;
    std::string_view line = trim_leading_blanks(tail);
    const std::size_t blank_position = find_text(line, BLANK_TEXT, LetterCase::as_upper_case);
    if (blank_position > 0) {
        // What follows the first blank; blanks at its end stay.
        second_argument = trim_leading_blanks(text_from(line, blank_position));
    }
    if (find_text(line, COM_PREFIX, LetterCase::as_upper_case) == 1) {
        line = text_from(line, COM_PREFIX.size() + 1);
    }
    if (find_text(second_argument, COM_PREFIX, LetterCase::as_upper_case) == 1) {
        second_argument = text_from(second_argument, COM_PREFIX.size() + 1);
    }

    // The whole line, second word included: a second word that can go on with
    // the number becomes part of it, since blanks inside a number are ignored.
    Int16Result port = read_port_number(line);
    if (port.error != FatalError::none) {
        result.error = port.error;
        return result;
    }
    if (port.value == 0) {
        port = read_port_number(second_argument);
        if (port.error != FatalError::none) {
            result.error = port.error;
            return result;
        }
    }
    request.port_number = port.value;
    if (port.value == 0) {
        request.arguments_invalid = TRUE_FLAG;
    }
    if (find_text(line, RESTORE_OPTION, LetterCase::as_upper_case) > 0) {
        request.restore_on_hook = TRUE_FLAG;
    }
    return result;
}

HookRequest parse_command_line(std::string_view tail, Console& console) {
    const ParseResult result = parse_tail(tail);
    if (result.error != FatalError::none) {
        report_fatal_error(console, result.error);
    }
    return result.request;
}

}  // namespace linegate
