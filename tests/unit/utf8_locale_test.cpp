// UTF-8 or ASCII on the terminal, told from LC_ALL, LC_CTYPE and LANG: the
// first one set and not empty governs, and only its codeset counts.
#include <gtest/gtest.h>

#include "platform/linux/terminal/utf8_locale.h"

namespace linegate::linux_platform {
namespace {

TEST(Utf8Locale, TheGoverningVariablesCodesetDecides) {
    const struct {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool utf8;
    } cases[] = {
        // None set, or all empty: the C locale.
        {nullptr, nullptr, nullptr, false},
        {"", "", "", false},
        // Each variable alone.
        {"C.UTF-8", nullptr, nullptr, true},
        {nullptr, "C.UTF-8", nullptr, true},
        {nullptr, nullptr, "C.UTF-8", true},
        // LC_ALL before LC_CTYPE before LANG, either way round.
        {"C", "C.UTF-8", "C.UTF-8", false},
        {"en_US.UTF-8", "C", "C", true},
        {nullptr, "POSIX", "en_US.UTF-8", false},
        {nullptr, "de_DE.UTF-8", "POSIX", true},
        // An empty variable counts as unset, and the next one governs.
        {"", "C.UTF-8", "C", true},
        {"", "", "de_DE.utf8", true},
        {"", "C", "C.UTF-8", false},
        // The codeset's spellings, in any case.
        {"C.utf8", nullptr, nullptr, true},
        {"en_GB.Utf-8", nullptr, nullptr, true},
        {"en_GB.UTF8", nullptr, nullptr, true},
        {"en_GB.uTf8", nullptr, nullptr, true},
        // A modifier after the codeset.
        {"en_IE.UTF-8@euro", nullptr, nullptr, true},
        {"ca_ES.utf8@valencia", nullptr, nullptr, true},
        {"de_DE@euro", nullptr, nullptr, false},
        // Other codesets, and names that only look like UTF-8.
        {"de_DE.ISO-8859-15", nullptr, nullptr, false},
        {"en_US.ISO-8859-1@UTF-8", nullptr, nullptr, false},
        {"ja_JP.eucJP", nullptr, nullptr, false},
        {"en_US", nullptr, nullptr, false},
        {"C", nullptr, nullptr, false},
        {"POSIX", nullptr, nullptr, false},
        {"UTF-8", nullptr, nullptr, false},
        {"en_US.", nullptr, nullptr, false},
        {"en_US.UTF-", nullptr, nullptr, false},
        {"en_US.UTF-88", nullptr, nullptr, false},
        {"en_US.UTF-8 ", nullptr, nullptr, false},
        {"en_US.UTF_8", nullptr, nullptr, false},
        {"en_US.XUTF-8", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        auto shown = [](const char* value) { return value == nullptr ? "(unset)" : value; };
        EXPECT_EQ(locale_names_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
            << "LC_ALL=" << shown(c.lc_all) << " LC_CTYPE=" << shown(c.lc_ctype)
            << " LANG=" << shown(c.lang);
    }
}

}  // namespace
}  // namespace linegate::linux_platform
