#include "platform/linux/ports/driver_kinds.h"

#include <iterator>
#include <string>

#include "platform/linux/network/rfc2217_address.h"
#include "platform/linux/network/rfc2217_driver.h"
#include "platform/linux/serial/lock_directories.h"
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
    return std::make_unique<SerialDriver>(std::string(place.entry),
                                          lock_directories_from(place.settings.lock_dir.c_str()),
                                          place.notes);
}

// The grammars: how long the entry at the start of `list` (the rest of the
// value, from the entry on) is, up to the colon that ends it or the end.
using EntryLength = std::size_t (*)(std::string_view list);

bool entry_begins(std::string_view rest);

// "simulated", "simulated-carrier": the name and nothing more.
template <std::size_t N>
std::size_t name_only(std::string_view) {
    return N;
}

// "rfc2217://HOST:PORT": the colon after the host is the entry's own; the
// next one ends it.
std::size_t network_address(std::string_view list) {
    const std::size_t host_end = rfc2217_host_end(list.substr(RFC2217_PREFIX.size()));
    if (host_end == std::string_view::npos) {
        return list.size();  // an unclosed bracket, or no port: the rest is the entry
    }
    const std::size_t port = list.find(':', RFC2217_PREFIX.size() + host_end);
    const std::size_t end =
        port == std::string_view::npos ? std::string_view::npos : list.find(':', port + 1);
    return end == std::string_view::npos ? list.size() : end;
}

// A device path: its colons are its own, but one where the next entry begins.
std::size_t device_path(std::string_view list) {
    for (std::size_t colon = list.find(':'); colon != std::string_view::npos;
         colon = list.find(':', colon + 1)) {
        if (entry_begins(list.substr(colon + 1))) {
            return colon;
        }
    }
    return list.size();
}

struct DriverKind {
    std::string_view text;
    bool whole;  // the entry is `text` itself, not only starts with it
    EntryLength length;
    std::unique_ptr<PortDriver> (*make)(const DriverPlace&);
};

constexpr std::string_view IDLE = "simulated";
constexpr std::string_view WITH_CALL = "simulated-carrier";

// The first row that fits is taken; the last fits every entry.
constexpr DriverKind DRIVER_KINDS[] = {
    {IDLE, true, name_only<IDLE.size()>, idle_modem},
    {WITH_CALL, true, name_only<WITH_CALL.size()>, modem_with_call},
    {RFC2217_PREFIX, false, network_address, network_port},
    {"", false, device_path, serial_device},
};
constexpr const DriverKind& ANY_PATH = DRIVER_KINDS[std::size(DRIVER_KINDS) - 1];

// Whether `kind` fits the entry `entry` (whole: the entry is known), or the
// start of `list` (the entry's end is not known yet: a whole name must end
// at a colon or the list's end).
bool fits(const DriverKind& kind, std::string_view entry) {
    return kind.whole ? entry == kind.text : entry.substr(0, kind.text.size()) == kind.text;
}
bool fits_start(const DriverKind& kind, std::string_view list) {
    if (!kind.whole) {
        return fits(kind, list);
    }
    return list.substr(0, kind.text.size()) == kind.text &&
           (list.size() == kind.text.size() || list[kind.text.size()] == ':');
}

// Whether an entry begins at the start of `rest`, just after a colon: an
// empty one, an absolute path, or one of a driver kind's prefix.
bool entry_begins(std::string_view rest) {
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') {
        return true;
    }
    for (const DriverKind& kind : DRIVER_KINDS) {
        if (&kind != &ANY_PATH && fits_start(kind, rest)) {
            return true;
        }
    }
    return false;
}

// The length of the entry at the start of `list`.
std::size_t entry_length(std::string_view list) {
    if (list.empty() || list.front() == ':') {
        return 0;  // an empty entry
    }
    for (const DriverKind& kind : DRIVER_KINDS) {
        if (fits_start(kind, list)) {
            return kind.length(list);
        }
    }
    return list.size();  // not reached: the last row fits every entry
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

std::vector<std::string_view> split_port_list(std::string_view ports) {
    std::vector<std::string_view> entries;
    for (;;) {
        const std::size_t length = entry_length(ports);
        entries.push_back(ports.substr(0, length));
        if (length >= ports.size()) {
            return entries;
        }
        ports.remove_prefix(length + 1);  // the entry and the colon that ends it
    }
}

}  // namespace linegate::linux_platform
