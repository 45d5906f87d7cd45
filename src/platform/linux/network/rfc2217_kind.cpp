#include "platform/linux/network/rfc2217_kind.h"

#include <memory>
#include <string>

#include "platform/linux/network/rfc2217_address.h"
#include "platform/linux/network/rfc2217_driver.h"

namespace linegate::linux_platform {
namespace {

std::unique_ptr<PortDriver> network_port(const DriverPlace& place) {
    return std::make_unique<Rfc2217Driver>(std::string(place.entry), place.notes);
}

// "rfc2217://HOST:PORT": the colon after the host is the entry's own; the
// next one ends it.
std::size_t network_address(std::string_view list, EntryBegins) {
    const std::size_t host_end = rfc2217_host_end(list.substr(RFC2217_PREFIX.size()));
    if (host_end == std::string_view::npos) {
        return list.size();  // an unclosed bracket, or no port: the rest is the entry
    }
    const std::size_t port = list.find(':', RFC2217_PREFIX.size() + host_end);
    const std::size_t end =
        port == std::string_view::npos ? std::string_view::npos : list.find(':', port + 1);
    return end == std::string_view::npos ? list.size() : end;
}

}  // namespace

constexpr DriverKind RFC2217_KIND = {RFC2217_PREFIX, false, network_address, network_port};

}  // namespace linegate::linux_platform
