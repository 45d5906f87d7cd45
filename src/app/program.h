// The program's entry and its front-end screens: the banner, the help prompt
// and the calling-syntax screen.
#pragma once

#include <span>
#include <string_view>

#include "console/console.h"
#include "modem/fossil_port.h"

namespace linegate {

// The two lines of the title box, 68 characters each.
inline constexpr std::string_view TITLE_LINE =
    " LINEGATE  version 1.0  "
    "Written by the linegate developers in 2026. ";
inline constexpr std::string_view ORIGIN_LINE =
    "     Available with its source code from the linegate project site. ";
static_assert(TITLE_LINE.size() == 68 && TITLE_LINE.substr(66) == ". ");
static_assert(ORIGIN_LINE.size() == 68 && ORIGIN_LINE.substr(0, 5) == "     " &&
              ORIGIN_LINE[5] != ' ' && ORIGIN_LINE.substr(66) == ". ");

// Runs the program once; every path through it ends the program.
[[noreturn]] void run_program(Console& console, FossilPort& port, std::span<char> raw_tail);

void draw_banner(Console& console);
// The help prompt: shown when no nonzero port number was found; it waits for a key,
// then shows the calling syntax.
[[noreturn]] void show_help_prompt(Console& console);
// The calling syntax: the lines that tell how to call the program (the port number
// and the X option); then the program ends with ExitStatus::no_port_named.
[[noreturn]] void show_calling_syntax(Console& console);

}  // namespace linegate
