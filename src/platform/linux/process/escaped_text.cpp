/*
 * Makes any bytes fit for one line of printable text. escaped_text walks the input from the front:
 * printable ASCII and valid UTF-8 from U+00A0 up pass unchanged, a backslash is doubled so that it
 * can't be taken for an escape, and every other byte becomes \x and two hex digits.
 */
#include "platform/linux/process/escaped_text.h"

#include <cstdint>

namespace linegate::linux_platform {
namespace {

void append_escape(std::string& out, std::uint8_t byte) {
    constexpr char DIGITS[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(DIGITS[byte >> 4]);
    out.push_back(DIGITS[byte & 0x0F]);
}

// The length of the valid UTF-8 sequence at the start of `text` that encodes a
// code point of U+00A0 or above, or 0 when there is none.
std::size_t printable_sequence(std::string_view text) {
    // Needs at least one byte in `text`; the caller's loop sees to that.
    const auto lead = static_cast<std::uint8_t>(text[0]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each following byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
        point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates, points beyond Unicode and the C1 controls.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length: E0 80 80 gives 0, below 0x800 for three bytes, and is refused; C2 85
    // gives 0x85, a C1 control.
    if (point < smallest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF ||
        point < 0xA0) {
        return 0;
    }
    return length;
}

}  // namespace

std::string escaped_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<std::uint8_t>(text[0]);
        if (byte == '\\') {
            out += "\\\\";
            text.remove_prefix(1);
        } else if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
            text.remove_prefix(1);
        } else if (const std::size_t length = byte >= 0x80 ? printable_sequence(text) : 0;
                   length != 0) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            // Takes one byte only, so that the scan resumes right after a broken lead byte: C3 41
            // becomes \xc3A.
            append_escape(out, byte);
            text.remove_prefix(1);
        }
    }
    return out;
}

}  // namespace linegate::linux_platform
