// The command line: the command tail as the program sees it, and its parse
// into a HookRequest.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "console/fatal_error.h"
#include "modem/hook_request.h"

namespace linegate {

class Console;

// Reads the command tail held in `raw` (as the system hands it over, closed by a
// carriage return or NUL, or by the end of `raw`): leading blanks skipped,
// letters a-z upper-cased in place. Returns a view into `raw`.
std::string_view read_command_tail(std::span<char> raw);

struct ParseResult {
    HookRequest request;
    FatalError error = FatalError::none;  // set when a number cannot be represented
};

// The parse itself; its fatal errors come back as a value.
ParseResult parse_tail(std::string_view tail);

// The parse as the program uses it: a fatal error ends the program through
// report_fatal_error and this does not return.
HookRequest parse_command_line(std::string_view tail, Console& console);

// The text helpers of the parse. Positions are 1-based; 0 means "not found".
std::string_view trim_leading_blanks(std::string_view t);
// find_text compares bytes exactly; the parse asks for as_upper_case, which reads
// the letters a-z of t as upper case (p is upper case already), so that the tail
// (it has no length limit) needs no upper-case copy.
enum class LetterCase : bool { exact, as_upper_case };
std::size_t find_text(std::string_view t, std::string_view p,
                      LetterCase letters = LetterCase::exact);
std::string_view text_from(std::string_view t, std::size_t n);

}  // namespace linegate
