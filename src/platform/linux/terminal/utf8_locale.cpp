// Whether the terminal takes UTF-8, told from the locale's name alone.
#include "platform/linux/terminal/utf8_locale.h"

#include <string_view>

#include "app/upper_case.h"

namespace linegate::linux_platform {
namespace {

bool is_set(const char* value) {
    return value != nullptr && *value != '\0';
}

}  // namespace

bool locale_names_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
    // The first name that is set decides alone: LC_ALL=C with LANG=en_GB.UTF-8 gives false, since
    // "C" has no dot.
    const char* name = is_set(lc_all) ? lc_all : is_set(lc_ctype) ? lc_ctype : lang;
    // lang was chosen without a check, so name may still be null here, which string_view must not
    // be given.
    if (!is_set(name)) {
        return false;
    }
    std::string_view codeset(name);
    const std::size_t dot = codeset.find('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    codeset.remove_prefix(dot + 1);
    // Without an '@', find returns npos and substr keeps the whole rest.
    codeset = codeset.substr(0, codeset.find('@'));
    return same_ignoring_case(codeset, "UTF-8") || same_ignoring_case(codeset, "UTF8");
}

}  // namespace linegate::linux_platform
