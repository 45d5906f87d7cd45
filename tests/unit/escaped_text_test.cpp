// Outside text made safe for a terminal: printable ASCII and whole UTF-8
// characters kept, control bytes (C0, DEL, C1), the backslash and every byte
// of broken UTF-8 escaped.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/linux/process/escaped_text.h"

namespace linegate::linux_platform {
namespace {

TEST(EscapedText, ControlsAndBrokenUtf8AreEscapedTheRestKept) {
    const struct {
        std::string_view text;
        std::string escaped;
    } cases[] = {
        {"/dev/ttyS2", "/dev/ttyS2"},
        {"/dev/serial/by-id/usb-Modem_\xc3\xa9-if00", "/dev/serial/by-id/usb-Modem_\xc3\xa9-if00"},
        {"a\x1b]0;x\x07z", "a\\x1b]0;x\\x07z"},
        {"\x7f\t\r", "\\x7f\\x09\\x0d"},
        {"back\\slash", "back\\\\slash"},
        {"\xc2\x85", "\\xc2\\x85"},                // C1 control NEL
        {"\xc2\xa0", "\xc2\xa0"},                  // no-break space
        {"\xc0\xaf", "\\xc0\\xaf"},                // overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},       // a surrogate
        {"\xe2\x96\x92", "\xe2\x96\x92"},          // the shade character
        {"\xf0\x9f\x93\x9e", "\xf0\x9f\x93\x9e"},  // outside the basic plane
        {"\xe2\x96", "\\xe2\\x96"},                // cut short
        {std::string_view("\0", 1), "\\x00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped_text(c.text), c.escaped) << escaped_text(c.text);
    }
}

}  // namespace
}  // namespace linegate::linux_platform
