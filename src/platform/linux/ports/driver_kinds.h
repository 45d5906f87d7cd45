// The drivers a LINEGATE_PORTS entry can name, chosen by the entry's text: a
// table with one row per kind, each with its prefix, its entry grammar (where
// in the list an entry of that kind ends) and the factory that makes its
// driver. A new driver is one file in its own part and one row here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/driver/note_sink.h"
#include "platform/linux/driver/port_driver.h"

namespace linegate::linux_platform {

// What the user set for the drivers, as main read it from the environment;
// each kind takes what is its own. Empty: not set.
struct DriverSettings {
    std::string lock_dir;  // LINEGATE_LOCK_DIR: the serial driver's lock directories
};

// What a factory gets: the entry, the driver port it serves, the settings,
// and where the driver's notes go (may be null).
struct DriverPlace {
    std::string_view entry;
    std::uint16_t port;
    const DriverSettings& settings;
    NoteSink* notes;
};

// The driver for a non-empty entry: "simulated" (an idle modem),
// "simulated-carrier" (a modem with a call in progress), "rfc2217://HOST:PORT"
// (a port on a terminal server), anything else a device path.
std::unique_ptr<PortDriver> make_driver(const DriverPlace& place);

// The entries of a LINEGATE_PORTS value. A colon ends an entry only where
// the next one begins: an empty entry, a "/", or the prefix of a driver kind
// ("simulated" or "simulated-carrier" as a whole entry, "rfc2217://"), so
// that a device path may hold colons (/dev/serial/by-path/pci-0000:00:03.0-...).
// "simulated" and "simulated-carrier" end where their name does; an
// "rfc2217://" entry keeps the colon after its host (a host in brackets
// keeps its own colons too) and ends at the next colon.
std::vector<std::string_view> split_port_list(std::string_view ports);

}  // namespace linegate::linux_platform
