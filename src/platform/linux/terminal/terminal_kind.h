// What the terminal on standard output can be drawn with, told from the
// environment alone (TERM and NO_COLOR), without a terminal database.
#pragma once

namespace linegate::linux_platform {

struct TerminalKind {
    // The screen is drawn with cursor addressing; false: the program writes the
    // text form it writes to redirected output.
    bool addressing = true;
    // The screen is drawn in its colours; false: without colour, with its other
    // attributes (bright, blinking) kept.
    bool colour = true;
};

// `term` is TERM and `no_color` NO_COLOR (nullptr when unset). A terminal moves
// its cursor unless TERM is unset, empty or "dumb": without a name nothing says
// the terminal understands the sequences, and "dumb" is the name of a terminal
// that only prints (an editor's shell buffer, a printing console). Colour is off
// when NO_COLOR is set and not empty, whatever its value.
TerminalKind terminal_kind(const char* term, const char* no_color);

}  // namespace linegate::linux_platform
