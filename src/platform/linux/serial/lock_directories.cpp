/*
 * Splits a colon-separated value into lock directories, kept in the order given, with the default
 * list as the fallback.
 */
#include "platform/linux/serial/lock_directories.h"

#include <string_view>

#include "platform/linux/serial/uucp_lock.h"

namespace linegate::linux_platform {

std::vector<std::string> lock_directories_from(const char* value) {
    if (value == nullptr || *value == '\0') {
        return default_lock_directories();
    }
    std::vector<std::string> directories;
    std::string_view rest = value;
    for (;;) {
        std::size_t colon = rest.find(':');
        // In "/a::/b:" the second colon is found at 0, and the last one leaves `rest` empty; both
        // are skipped, giving /a and /b.
        if (colon != 0 && !rest.empty()) {
            directories.emplace_back(rest.substr(0, colon));
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    // A value that names no directory (":") must not switch lock checking off.
    if (directories.empty()) {
        return default_lock_directories();
    }
    return directories;
}

}  // namespace linegate::linux_platform
