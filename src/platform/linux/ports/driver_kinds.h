// The drivers a LINEGATE_PORTS entry can name, chosen by the entry's text: a
// table of prefixes, each with the factory that makes its driver. A new
// driver is one file in its own part and one row here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/driver/note_sink.h"
#include "platform/linux/driver/port_driver.h"

namespace linegate::linux_platform {

// What a factory gets: the entry, the driver port it serves, where UUCP lock
// files live, and where the driver's notes go (may be null).
struct DriverPlace {
    std::string_view entry;
    std::uint16_t port;
    const std::vector<std::string>& lock_directories;
    NoteSink* notes;
};

// The driver for a non-empty entry: "simulated" (an idle modem),
// "simulated-carrier" (a modem with a call in progress), "rfc2217://HOST:PORT"
// (a port on a terminal server), anything else a device path.
std::unique_ptr<PortDriver> make_driver(const DriverPlace& place);

}  // namespace linegate::linux_platform
