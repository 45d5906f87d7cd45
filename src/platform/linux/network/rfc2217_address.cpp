/*
 * Checks a network port entry and splits it into host and port by its text alone, without looking
 * anything up. The caller's strings are written only once the whole entry has passed.
 */
#include "platform/linux/network/rfc2217_address.h"

namespace linegate::linux_platform {

std::size_t rfc2217_host_end(std::string_view rest) {
    // "[::1]:2001" gives 5, the index of the colon after the bracket; "host:2001" gives 4.
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        return close == std::string_view::npos ? close : close + 1;
    }
    return rest.find(':');
}

bool parse_rfc2217_address(std::string_view entry, std::string& host, std::string& port) {
    if (entry.substr(0, RFC2217_PREFIX.size()) != RFC2217_PREFIX) {
        return false;
    }
    std::string_view rest = entry.substr(RFC2217_PREFIX.size());
    const std::size_t end = rfc2217_host_end(rest);
    if (end == std::string_view::npos || end == 0) {
        return false;
    }
    std::string_view name;
    if (rest[0] == '[') {
        // An end of 2 is the empty pair "[]".
        if (end == 2) {
            return false;
        }
        name = rest.substr(1, end - 2);
        if (name.find(':') == std::string_view::npos) {
            return false;  // brackets hold an IPv6 address
        }
    } else {
        name = rest.substr(0, end);
    }
    rest.remove_prefix(end);
    for (char c : name) {
        if (c == '/' || c == '[' || c == ']' || c == '@' || c == ' ' ||
            static_cast<unsigned char>(c) < 0x21) {
            return false;
        }
    }
    // A colon and one to five characters, so the value below cannot overflow; other text right
    // after a closing bracket fails here.
    if (rest.size() < 2 || rest[0] != ':' || rest.size() > 6) {
        return false;
    }
    rest.remove_prefix(1);
    unsigned value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // A leading zero is refused whatever the value, so "080" is not a port.
    if (rest[0] == '0' || value > 65535) {  // also port 0
        return false;
    }
    host.assign(name);
    port.assign(rest);
    return true;
}

}  // namespace linegate::linux_platform
