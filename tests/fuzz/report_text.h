// The fatal error report's line as the harnesses recognise it:
// "<error> in line 0 of module LINEGATE at address XXXX:XXXX".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace linegate::fuzz {

inline constexpr std::string_view REPORT_MIDDLE = " in line 0 of module LINEGATE at address ";
inline constexpr std::size_t ADDRESS_LENGTH = 9;  // XXXX:XXXX
inline constexpr std::string_view KEY_PROMPT = "Hit any key to return to system";

// Four upper-case hexadecimal digits, a colon, four more.
inline bool is_address(std::string_view t) {
    if (t.size() != ADDRESS_LENGTH || t[4] != ':') {
        return false;
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (i != 4 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Whether t starts with the report line of the error whose text is `error_text`.
inline bool starts_with_report_line(std::string_view t, std::string_view error_text) {
    const std::string start = std::string(error_text) + std::string(REPORT_MIDDLE);
    return t.substr(0, start.size()) == start && is_address(t.substr(start.size(), ADDRESS_LENGTH));
}

}  // namespace linegate::fuzz
