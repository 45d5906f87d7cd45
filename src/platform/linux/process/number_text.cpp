// Numbers as text without the printf family.
#include "platform/linux/process/number_text.h"

namespace linegate::linux_platform {

std::string hex_text(std::uint32_t value, int digits) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    // Runs at least once, so that 0 gives "0" and not an empty text.
    do {
        // The lowest digit comes first and each later one goes in front: 0x1954 grows as "4",
        // "54", "954", "1954".
        text.insert(text.begin(), DIGITS[value & 0xFu]);
        value >>= 4;
    } while (value != 0);
    if (static_cast<int>(text.size()) < digits) {
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    }
    return text;
}

std::string padded_decimal(std::int64_t value, int width) {
    std::string text = std::to_string(value);
    // Compared as int, so that a width of 0 or less adds nothing.
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    }
    return text;
}

std::string bound_text(int ms) {
    // 0 gives "0 s", 1500 gives "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace linegate::linux_platform
