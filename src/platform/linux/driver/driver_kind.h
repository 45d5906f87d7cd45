// One kind of LINEGATE_PORTS entry, as a row of the table of driver kinds:
// the text that picks it, where an entry of that kind ends in the list, and
// the factory of the driver that serves it. Each driver's folder defines the
// rows of its own kinds; ports/driver_kinds.cpp puts the rows in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// Whether an entry begins at the start of `rest`, just after a colon, as the
// whole table tells it: a grammar whose entries may hold colons asks it
// where its own entry stops.
using EntryBegins = bool (*)(std::string_view rest);

struct DriverKind {
    // The entry's prefix, or (whole) the entry's whole text.
    std::string_view text;
    bool whole;
    // The grammar: how long the entry at the start of `list` (the rest of the
    // value, from the entry on) is, up to the colon that ends it or the end.
    // Not asked for a whole name, whose entry is the name itself (null there).
    std::size_t (*length)(std::string_view list, EntryBegins begins);
    std::unique_ptr<PortDriver> (*make)(const DriverPlace& place);
};

}  // namespace linegate::linux_platform
