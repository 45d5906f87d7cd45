// The program's only error report: the run-time error text with its place,
// an optional key prompt, and exit code 255.
#pragma once

#include <cstdint>
#include <string_view>

namespace linegate {

class Console;

enum class FatalError : std::uint8_t { none, overflow, type_mismatch, illegal_function_call };

// "Overflow", "Type mismatch", "Illegal function call"; empty for none.
std::string_view fatal_error_text(FatalError error);

// Writes the report and ends the program with exit code 255.
[[noreturn]] void report_fatal_error(Console& console, FatalError error);

}  // namespace linegate
