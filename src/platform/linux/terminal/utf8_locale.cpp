// Whether the terminal takes UTF-8, told from the locale's name alone.
#include "platform/linux/terminal/utf8_locale.h"

#include <string_view>

namespace linegate::linux_platform {
namespace {

bool is_set(const char* value) {
    return value != nullptr && *value != '\0';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool locale_names_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
    const char* name = is_set(lc_all) ? lc_all : is_set(lc_ctype) ? lc_ctype : lang;
    if (!is_set(name)) {
        return false;
    }
    std::string_view codeset(name);
    const std::size_t dot = codeset.find('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    codeset.remove_prefix(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    return same_ignoring_case(codeset, "UTF-8") || same_ignoring_case(codeset, "UTF8");
}

}  // namespace linegate::linux_platform
