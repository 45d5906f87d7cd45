// The program's entry and its front-end screens: the banner, the help prompt
// and the calling-syntax screen.
#pragma once

#include <span>

#include "console/console.h"
#include "modem/fossil_port.h"

namespace linegate {

// Runs the program once; every road ends the program.
[[noreturn]] void run_program(Console& console, FossilPort& port, std::span<char> raw_tail);

void draw_banner(Console& console);
[[noreturn]] void show_help_prompt(Console& console);
[[noreturn]] void show_calling_syntax(Console& console);

}  // namespace linegate
