// ASCII letter case: the upper-case form of a character (the letters a-z
// become A-Z, every other character stays as it is; the command line knows no
// other letters), and two texts compared without regard to it.
#pragma once

#include <cstddef>
#include <string_view>

namespace linegate {

constexpr char upper_case(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when `a` and `b` differ at most in the case of their ASCII letters.
constexpr bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper_case(a[i]) != upper_case(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace linegate
