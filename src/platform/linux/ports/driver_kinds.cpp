#include "platform/linux/ports/driver_kinds.h"

#include "platform/linux/network/rfc2217_address.h"
#include "platform/linux/network/rfc2217_driver.h"
#include "platform/linux/serial/serial_driver.h"
#include "platform/linux/simulated/simulated_modem.h"

namespace linegate::linux_platform {
namespace {

std::string simulated_label(std::uint16_t port) {
    return "simulated modem on driver port " + std::to_string(port);
}

std::unique_ptr<PortDriver> idle_modem(const DriverPlace& place) {
    return std::make_unique<SimulatedModem>(false, simulated_label(place.port), place.notes);
}

std::unique_ptr<PortDriver> modem_with_call(const DriverPlace& place) {
    return std::make_unique<SimulatedModem>(true, simulated_label(place.port), place.notes);
}

std::unique_ptr<PortDriver> network_port(const DriverPlace& place) {
    return std::make_unique<Rfc2217Driver>(std::string(place.entry), place.notes);
}

std::unique_ptr<PortDriver> serial_device(const DriverPlace& place) {
    return std::make_unique<SerialDriver>(std::string(place.entry), place.lock_directories,
                                          place.notes);
}

struct DriverKind {
    std::string_view text;
    bool whole;  // the entry is `text` itself, not only starts with it
    std::unique_ptr<PortDriver> (*make)(const DriverPlace&);
};

// The first row that fits is taken; the last fits every entry.
constexpr DriverKind DRIVER_KINDS[] = {
    {"simulated", true, idle_modem},
    {"simulated-carrier", true, modem_with_call},
    {RFC2217_PREFIX, false, network_port},
    {"", false, serial_device},
};

bool fits(const DriverKind& kind, std::string_view entry) {
    return kind.whole ? entry == kind.text : entry.substr(0, kind.text.size()) == kind.text;
}

}  // namespace

std::unique_ptr<PortDriver> make_driver(const DriverPlace& place) {
    for (const DriverKind& kind : DRIVER_KINDS) {
        if (fits(kind, place.entry)) {
            return kind.make(place);
        }
    }
    return nullptr;
}

}  // namespace linegate::linux_platform
