// The PC character set on a Linux terminal: code page 437 as Unicode, and the
// bytes that draw one character in a UTF-8 locale or, failing that, in plain
// ASCII.
#pragma once

#include <cstddef>
#include <cstdint>

namespace linegate::linux_platform {

// The Unicode code point that shows code `code` of code page 437. Code 0,
// which the PC shows as a blank, is a space.
char32_t cp437_to_unicode(std::uint8_t code);

// The code page 437 code that shows `point`, or -1 when there is none. Code 0
// is never returned (a space is 32).
int unicode_to_cp437(char32_t point);

// Writes `point` as UTF-8 into `out` (room for 4 bytes); returns the count.
std::size_t encode_utf8(char32_t point, char* out);

// The ASCII byte that stands for `code` where the terminal cannot take UTF-8:
// codes 32-126 are themselves; letters with accents lose them; block and shade
// characters become '#', box lines '-', '|' and '+', arrows '^', 'v', '<' and
// '>'; codes 0 and 255 are blanks; whatever has no close likeness is '?'.
char cp437_to_ascii(std::uint8_t code);

// The bytes that draw `code` on the terminal; returns the count (1 to 3).
std::size_t encode_cp437(std::uint8_t code, bool utf8, char* out);

}  // namespace linegate::linux_platform
