/*
 * Draws the banner, then takes the command tail through parsing to the hook sequence. An empty
 * tail goes straight to the calling syntax, and invalid arguments get there by way of the help
 * prompt. Both screens end the program, so the parser sees a non-empty tail and the sequence a
 * request whose arguments_invalid flag is clear.
 */
#include "app/program.h"

#include "app/command_line.h"
#include "modem/hook_request.h"
#include "modem/hook_sequence.h"
#include "modem/truth.h"

namespace linegate {
namespace {

constexpr int SHADE = 177;

constexpr std::string_view HELP_PROMPT = "                            Press any key for help";
constexpr std::string_view HELP_PROMPT_ERASER =
    "                                                  ";
static_assert(HELP_PROMPT.size() == 50 && HELP_PROMPT_ERASER.size() == 50);

constexpr std::string_view CALLING_SYNTAX[] = {
    " Calling syntax:   LINEGATE <PORT> <X>",
    "",
    " <PORT> (required): ",
    "                         3        -- any DigiBoard port (1 - 8)",
    "",
    " X   (optional)     -- restores ON HOOK condition",
    "",
};

}  // namespace

void run_program(Console& console, FossilPort& port, std::span<char> raw_tail) {
    // Flags hold FALSE_FLAG (0) or TRUE_FLAG, its complement (-1); see modem/truth.h.
    draw_banner(console);
    const std::string_view tail = read_command_tail(raw_tail);
    if (tail.empty()) {
        show_calling_syntax(console);
    }
    const HookRequest request = parse_command_line(tail, console);
    if (is_set(request.arguments_invalid)) {
        show_help_prompt(console);
    }
    run_hook_sequence(request, port, console);
}

void draw_banner(Console& console) {
    console.clear_screen();
    console.locate(1, 6);
    console.set_colour(14, 4);
    console.print_text(TITLE_LINE);
    console.locate(2, 6);
    console.print_text(ORIGIN_LINE);
    // Gives the box a shaded edge two columns to its right: the text covers columns 6 to 73, these
    // two characters 74 and 75, and row 3 runs from 8 to 75.
    console.print_text(console.char_text(SHADE));
    console.print_text(console.char_text(SHADE));
    console.locate(3, 8);
    console.print_line(console.repeat_char(68, SHADE));
    console.set_colour(7, 0);
    console.print_line("");
}

void show_help_prompt(Console& console) {
    console.locate(5, 1);
    console.set_colour(15, 0);
    console.print_text(HELP_PROMPT);
    // Any key ends the wait; what it was does not matter.
    while (console.read_key().length == 0) {
        console.wait_for_key();
    }
    // The prompt shows in columns 29 to 50 and the first syntax line is 38 characters long, so
    // without the blanks columns 39 to 50 would keep the prompt's end.
    console.locate(5, 1);
    console.set_colour(7, 0);
    console.print_text(HELP_PROMPT_ERASER);
    show_calling_syntax(console);
}

void show_calling_syntax(Console& console) {
    console.locate(5, 1);
    for (std::string_view line : CALLING_SYNTAX) {
        console.print_line(line);
    }
    console.end_program(ExitStatus::no_port_named);
}

}  // namespace linegate
