#include "platform/linux/simulated/simulated_kinds.h"

#include <memory>
#include <string>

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

}  // namespace

constexpr DriverKind IDLE_MODEM_KIND = {"simulated", true, nullptr, idle_modem};
constexpr DriverKind MODEM_WITH_CALL_KIND = {"simulated-carrier", true, nullptr, modem_with_call};

}  // namespace linegate::linux_platform
