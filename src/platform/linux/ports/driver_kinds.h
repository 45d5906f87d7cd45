// The drivers a LINEGATE_PORTS entry can name, chosen by the entry's text:
// the table of driver kinds, whose rows (each a kind's prefix, its entry
// grammar and the factory of its driver; driver/driver_kind.h) each driver's
// folder defines and ports/driver_kinds.cpp puts in order. A new driver is
// its own folder, with its row, and the row's place in that order.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/linux/driver/driver_kind.h"
#include "platform/linux/driver/port_driver.h"

namespace linegate::linux_platform {

// The driver for a non-empty entry: the first kind in the table that fits
// it; the last, a device path, fits every entry.
std::unique_ptr<PortDriver> make_driver(const DriverPlace& place);

// The entries of a LINEGATE_PORTS value. A colon ends an entry only where
// the next one begins: an empty entry, a "/", or the prefix of a kind in the
// table (a whole name must be the whole entry), so that a device path may
// hold colons (/dev/serial/by-path/pci-0000:00:03.0-...). Where the entry of
// each other kind ends is that kind's grammar.
std::vector<std::string_view> split_port_list(std::string_view ports);

}  // namespace linegate::linux_platform
