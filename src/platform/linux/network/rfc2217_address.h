// The address grammar of a network port's LINEGATE_PORTS entry,
// "rfc2217://HOST:PORT": where its host ends (brackets and colons) and what
// makes a whole entry valid. The list splitting and the driver use the same rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace linegate::linux_platform {

// The prefix of a LINEGATE_PORTS entry that names a network port.
inline constexpr std::string_view RFC2217_PREFIX = "rfc2217://";

// Where the host of "HOST:PORT..." (the text after the prefix) ends: just
// after the closing bracket of a host in brackets, else at the first colon.
// npos when a bracket is never closed or there is no colon.
std::size_t rfc2217_host_end(std::string_view rest);

// Splits "rfc2217://HOST:PORT" (HOST a name, an IPv4 address or an IPv6
// address in brackets; PORT 1-65535 in decimal). False when the entry is not
// of that form.
bool parse_rfc2217_address(std::string_view entry, std::string& host, std::string& port);

}  // namespace linegate::linux_platform
