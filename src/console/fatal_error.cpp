#include "console/fatal_error.h"

#include "console/console.h"

namespace linegate {

using namespace std::string_view_literals;
namespace {

void write_text(Console& console, std::string_view text) {
    for (char c : text) {
        console.direct_output(static_cast<std::uint8_t>(c));
    }
}

void write_line_end(Console& console) {
    console.direct_output(13);
    console.direct_output(10);
}

void write_hex4(Console& console, std::uint16_t value) {
    constexpr std::string_view DIGITS = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) {
        console.direct_output(static_cast<std::uint8_t>(DIGITS[(value >> shift) & 0xF]));
    }
}

// Where the error was raised, as a segment and offset: the segment names the
// part of the program (1 the command line, 3 the console), the offset the error.
struct ErrorAddress {
    std::uint16_t segment;
    std::uint16_t offset;
};

ErrorAddress address_of(FatalError error) {
    switch (error) {
        case FatalError::overflow:
            return {0x0001, 0x0010};
        case FatalError::type_mismatch:
            return {0x0001, 0x0020};
        case FatalError::illegal_function_call:
            return {0x0003, 0x0010};
        case FatalError::none:
            break;
    }
    return {0x0000, 0x0000};
}

// What follows the error text: the line (always 0, the program carries no line
// numbers) and the module, then the code location is written after it.
constexpr std::string_view ERROR_PLACE = " in line 0 of module LINEGATE at address "sv;

// The short wait before the key prompt takes its key: about a quarter of a second.
constexpr std::uint32_t PROMPT_SETTLE_TICKS = 4;

}  // namespace

std::string_view fatal_error_text(FatalError error) {
    switch (error) {
        case FatalError::overflow:
            return "Overflow"sv;
        case FatalError::type_mismatch:
            return "Type mismatch"sv;
        case FatalError::illegal_function_call:
            return "Illegal function call"sv;
        case FatalError::none:
            break;
    }
    return ""sv;
}

void report_fatal_error(Console& console, FatalError error) {
    write_line_end(console);
    write_text(console, fatal_error_text(error));
    write_text(console, ERROR_PLACE);
    const ErrorAddress address = address_of(error);
    write_hex4(console, address.segment);
    console.direct_output(':');
    write_hex4(console, address.offset);
    write_line_end(console);

    const ConsoleState& state = console.state();
    if (!state.input_redirected && !state.output_redirected) {
        write_line_end(console);
        write_text(console, "Hit any key to return to system"sv);
        console.flush();
        Clock& clock = console.clock();
        Keyboard& keyboard = console.keyboard();
        const std::uint32_t settle_until = clock.ticks() + PROMPT_SETTLE_TICKS;
        while (clock.ticks() < settle_until) {
            clock.sleep_until(settle_until, false);
        }
        keyboard.discard_keys();
        for (;;) {
            const KeyText key = keyboard.take_key();
            if (key.length > 0 || key.end_of_input) {
                break;
            }
            console.wait_for_key();
        }
        keyboard.discard_keys();
        write_line_end(console);
    }
    console.end_program(ExitStatus::fatal_error);
}

}  // namespace linegate
