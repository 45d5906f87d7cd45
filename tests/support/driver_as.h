// The driver behind a port directory's driver port as the driver class a test
// expects there (SerialDriver, SimulatedModem, ...), or nullptr when the port
// has no driver or one of another class.
#pragma once

#include <cstdint>

#include "platform/linux/ports/port_directory.h"

namespace linegate::linux_platform {

template <typename Driver>
Driver* driver_as(PortDirectory& directory, std::uint16_t port) {
    return dynamic_cast<Driver*>(directory.driver_at(port));
}

}  // namespace linegate::linux_platform
