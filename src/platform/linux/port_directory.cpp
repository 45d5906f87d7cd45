/*
 * Splits the port list into one driver per driver port and passes each call to the driver of the
 * port it names. The constructor builds the listed drivers up front; without a list, find makes a
 * serial driver the first time a port is asked for and keeps it in the same map. The calls that go
 * through find answer 0 or do nothing for a port without a driver, and initialise also notes why.
 * The directory is itself the note sink its drivers are given, and hands their notes on to the
 * sink set at that moment.
 */
#include "platform/linux/port_directory.h"

#include <string_view>
#include <utility>

namespace linegate::linux_platform {
namespace {

constexpr std::string_view SIMULATED = "simulated";
constexpr std::string_view SIMULATED_CARRIER = "simulated-carrier";

std::string port_label(std::uint16_t port) {
    return "driver port " + std::to_string(port);
}

}  // namespace

PortDirectory::PortDirectory(const char* ports, std::vector<std::string> lock_directories)
    : listed_(ports != nullptr), lock_directories_(std::move(lock_directories)) {
    // The drivers get this object, not notes_, so a sink set later still hears them. notes_ is
    // null while the constructor runs, so a note made here is dropped.
    NoteSink* notes = this;  // the drivers' notes pass through set_notes' sink
    if (ports == nullptr) {
        return;
    }
    std::string_view rest = ports;
    std::uint16_t port = 0;
    // "/dev/ttyS0::simulated" gives port 0 a serial driver, port 1 nothing and port 2 an idle
    // modem, with listed_count_ 3. An empty list counts as one empty entry. Each colon separates,
    // so a path cannot hold one here.
    for (;;) {
        std::size_t colon = rest.find(':');
        std::string_view item = rest.substr(0, colon);
        Entry entry;
        if (item == SIMULATED || item == SIMULATED_CARRIER) {
            entry.simulated = std::make_unique<SimulatedModem>(
                item == SIMULATED_CARRIER, "simulated modem on " + port_label(port), notes);
        } else if (!item.empty()) {
            entry.serial =
                std::make_unique<SerialDriver>(std::string(item), lock_directories_, notes);
        }
        // An empty entry is left out of the map but still counted below, so initialise can tell it
        // from a port past the end of the list. Entries in the map therefore have a driver.
        if (entry.driver() != nullptr) {
            entries_.emplace(port, std::move(entry));
        }
        ++listed_count_;
        // Stops before ++port would wrap from 65535 to 0; entries after that one are ignored.
        if (colon == std::string_view::npos || port == 0xFFFF) {
            break;
        }
        rest.remove_prefix(colon + 1);
        ++port;
    }
}

void PortDirectory::note(std::string_view text) {
    if (notes_ != nullptr) {
        notes_->note(text);
    }
}

FossilDriver* PortDirectory::find(std::uint16_t port) {
    auto found = entries_.find(port);
    if (found != entries_.end()) {
        return found->second.driver();
    }
    // A given list is final: a port it does not serve gets no default device.
    if (listed_) {
        return nullptr;
    }
    Entry entry;
    NoteSink* notes = this;
    entry.serial = std::make_unique<SerialDriver>("/dev/ttyS" + std::to_string(port),
                                                  lock_directories_, notes);
    // Kept in the map, so later calls for this port reach the same driver and its state.
    return entries_.emplace(port, std::move(entry)).first->second.driver();
}

SimulatedModem* PortDirectory::simulated_modem(std::uint16_t port) {
    auto found = entries_.find(port);
    return found == entries_.end() ? nullptr : found->second.simulated.get();
}

SerialDriver* PortDirectory::serial_device(std::uint16_t port) {
    // Called for its effect: without a list it creates the port's driver, which the lookup below
    // then finds. simulated_modem needs no such step, since simulated modems come only from the
    // list.
    find(port);
    auto found = entries_.find(port);
    return found == entries_.end() ? nullptr : found->second.serial.get();
}

std::uint16_t PortDirectory::initialise(std::uint16_t port, std::uint16_t bx) {
    FossilDriver* driver = find(port);
    // find returns null only when a list was given, so both reasons can speak of LINEGATE_PORTS.
    // With two entries, port 3 gives "driver port 3: not served (LINEGATE_PORTS has 2 entries)".
    if (driver == nullptr) {
        note(port_label(port) + ": not served (" +
             (port < listed_count_ ? "its entry in LINEGATE_PORTS is empty"
                                   : "LINEGATE_PORTS has " + std::to_string(listed_count_) +
                                         (listed_count_ == 1 ? " entry" : " entries")) +
             ")");
        return 0;
    }
    return driver->initialise(port, bx);
}

std::uint16_t PortDirectory::set_line_parameters(std::uint16_t port, std::uint8_t parameters) {
    FossilDriver* driver = find(port);
    return driver == nullptr ? 0 : driver->set_line_parameters(port, parameters);
}

void PortDirectory::set_flow_control(std::uint16_t port, std::uint8_t mask) {
    if (FossilDriver* driver = find(port)) {
        driver->set_flow_control(port, mask);
    }
}

std::uint16_t PortDirectory::status(std::uint16_t port) {
    FossilDriver* driver = find(port);
    return driver == nullptr ? 0 : driver->status(port);
}

void PortDirectory::set_dtr(std::uint16_t port, std::uint8_t on) {
    if (FossilDriver* driver = find(port)) {
        driver->set_dtr(port, on);
    }
}

std::uint16_t PortDirectory::transmit(std::uint16_t port, std::uint8_t character) {
    FossilDriver* driver = find(port);
    return driver == nullptr ? 0 : driver->transmit(port, character);
}

void PortDirectory::purge_input(std::uint16_t port) {
    if (FossilDriver* driver = find(port)) {
        driver->purge_input(port);
    }
}

void PortDirectory::deinitialise(std::uint16_t port) {
    if (FossilDriver* driver = find(port)) {
        driver->deinitialise(port);
    }
}

bool PortDirectory::device_fault(std::uint16_t port) {
    // Looks in the map directly, so asking about a port nobody has used creates no driver and
    // answers false.
    auto found = entries_.find(port);
    return found != entries_.end() && found->second.driver()->device_fault(port);
}

}  // namespace linegate::linux_platform
