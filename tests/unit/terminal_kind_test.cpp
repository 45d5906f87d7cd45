// Cursor addressing and colour on the terminal, told from TERM and NO_COLOR.
#include <gtest/gtest.h>

#include "platform/linux/terminal/terminal_kind.h"

namespace linegate::linux_platform {
namespace {

TEST(TerminalKind, TermAndNoColorDecide) {
    const struct {
        const char* term;
        const char* no_color;
        bool addressing;
        bool colour;
    } cases[] = {
        // Terminals that move their cursor, in colour.
        {"xterm-256color", nullptr, true, true},
        {"linux", nullptr, true, true},
        {"screen", nullptr, true, true},
        {"vt100", nullptr, true, true},
        // No name, an empty one, or "dumb": no addressing.
        {nullptr, nullptr, false, true},
        {"", nullptr, false, true},
        {"dumb", nullptr, false, true},
        // Only the exact name: other names are terminals of their own.
        {"Dumb", nullptr, true, true},
        {"dumb-emacs-ansi", nullptr, true, true},
        {"dumb ", nullptr, true, true},
        // NO_COLOR set and not empty, whatever it says, takes the colour away.
        {"xterm", "1", true, false},
        {"xterm", "0", true, false},
        {"xterm", "no", true, false},
        {"xterm", " ", true, false},
        // Set but empty counts as unset.
        {"xterm", "", true, true},
        // The two decide separately.
        {"dumb", "1", false, false},
        {nullptr, "", false, true},
    };
    for (const auto& c : cases) {
        const TerminalKind kind = terminal_kind(c.term, c.no_color);
        const char* term = c.term != nullptr ? c.term : "(unset)";
        const char* no_color = c.no_color != nullptr ? c.no_color : "(unset)";
        EXPECT_EQ(kind.addressing, c.addressing) << "TERM=" << term << " NO_COLOR=" << no_color;
        EXPECT_EQ(kind.colour, c.colour) << "TERM=" << term << " NO_COLOR=" << no_color;
    }
}

}  // namespace
}  // namespace linegate::linux_platform
