// The upper-case form of a character: the letters a-z become A-Z, every other
// character stays as it is (the command line knows no other letters).
#pragma once

namespace linegate {

constexpr char upper_case(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace linegate
