// Whether the terminal takes UTF-8, told from the locale's name alone, as
// terminal programs tell it: the locale's tables are never loaded for it.
#pragma once

namespace linegate::linux_platform {

// True when the locale that governs character handling names the UTF-8
// codeset. That locale is the first of `lc_all`, `lc_ctype` and `lang` (LC_ALL,
// LC_CTYPE, LANG; nullptr when unset) that is set and not empty; none means the
// C locale, which is ASCII. Its codeset is the text after the first '.' up to
// an '@' modifier ("en_GB.UTF-8@euro"), and it is UTF-8 when it reads "UTF-8"
// or "UTF8" in any case ("C.utf8", "de_DE.UTF-8").
bool locale_names_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace linegate::linux_platform
