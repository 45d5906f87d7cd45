/*
 * Judges cursor addressing and colour independently from the two strings it is given, so "dumb"
 * without NO_COLOR still leaves colour true.
 */
#include "platform/linux/terminal/terminal_kind.h"

#include <cstring>

namespace linegate::linux_platform {

TerminalKind terminal_kind(const char* term, const char* no_color) {
    TerminalKind kind;
    kind.addressing = term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
    kind.colour = no_color == nullptr || no_color[0] == '\0';
    return kind;
}

}  // namespace linegate::linux_platform
