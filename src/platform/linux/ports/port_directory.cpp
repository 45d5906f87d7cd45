/*
 * Routes each call to the driver behind its port number and words the reason when there is none.
 * The constructor makes the drivers of a given list up front; without a list, find makes one on a
 * port's first use. Driver calls that return a word answer 0 for a port without a driver.
 * initialise records its port, and the reason lines and the final facts speak of that port only.
 * begin_command and end_command put one signal hold around a command, shared by all ports.
 */
#include "platform/linux/ports/port_directory.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/ports/driver_kinds.h"
#include "platform/linux/process/ending_signals.h"

namespace linegate::linux_platform {
namespace {

std::string port_label(std::uint16_t port) {
    return "driver port " + std::to_string(port);
}

}  // namespace

struct PortDirectory::CommandHold {
    std::optional<SignalGuard> guard;
};

PortDirectory::PortDirectory(const char* ports, DriverSettings settings, NoteSink* notes)
    : listed_(ports != nullptr),
      settings_(std::move(settings)),
      notes_(notes),
      command_hold_(std::make_unique<CommandHold>()) {
    if (ports == nullptr) {
        return;
    }
    std::uint16_t port = 0;
    for (std::string_view item : split_port_list(ports)) {
        if (!item.empty()) {
            add(port, item);
        }
        // Empty items count too, so that item k stays port k: of three items with the middle one
        // empty, ports 0 and 2 go to add, the count is 3, and port 1 is reported as an empty
        // entry.
        ++listed_count_;
        // Stops at the last 16-bit port; the increment would wrap to 0 and start over.
        if (port == 0xFFFF) {
            break;
        }
        ++port;
    }
}

void PortDirectory::note(const std::string& text) {
    if (notes_ != nullptr) {
        notes_->note(text);
    }
}

void PortDirectory::add(std::uint16_t port, std::string_view text) {
    Entry entry{std::string(text), nullptr};
    entry.driver = make_driver(DriverPlace{text, port, settings_, notes_});
    // Only entries with a driver are stored, so whoever finds one uses its driver without a null
    // check.
    if (entry.driver != nullptr) {
        entries_.emplace(port, std::move(entry));
    }
}

PortDriver* PortDirectory::find(std::uint16_t port) {
    auto found = entries_.find(port);
    if (found != entries_.end()) {
        return found->second.driver.get();
    }
    // With a list the constructor has tried every item, so a miss is final.
    if (listed_) {
        return nullptr;
    }
    add(port, "/dev/ttyS" + std::to_string(port));
    found = entries_.find(port);
    return found == entries_.end() ? nullptr : found->second.driver.get();
}

PortDriver* PortDirectory::driver_at(std::uint16_t port) {
    return find(port);
}

std::string PortDirectory::not_served_reason(std::uint16_t port) const {
    if (port < listed_count_) {
        return "its entry in LINEGATE_PORTS is empty";
    }
    return "no entry in LINEGATE_PORTS (it has " + std::to_string(listed_count_) +
           (listed_count_ == 1 ? " entry)" : " entries)");
}

std::uint16_t PortDirectory::initialise(std::uint16_t port, std::uint16_t bx) {
    // Recorded before the lookup, so that a port without a driver can be explained afterwards too.
    initialised_ = true;
    last_port_ = port;
    PortDriver* driver = find(port);
    if (driver == nullptr) {
        note(port_label(port) + ": not served: " + not_served_reason(port));
        return 0;
    }
    return driver->initialise(port, bx);
}

std::string PortDirectory::last_refusal() const {
    if (!initialised_) {
        return "";
    }
    auto found = entries_.find(last_port_);
    if (found == entries_.end()) {
        return not_served_reason(last_port_);
    }
    return found->second.driver->refusal();
}

std::string PortDirectory::refusal() const {
    const std::string refusal = last_refusal();
    return refusal.empty() ? "" : about_port(last_port_label(), refusal);
}

// Driver port 2 reads "port 3", 0x7FFF "port -32768" and 0xFFFF "port 0": the sum is cut to 16
// bits before the sign is taken.
std::string PortDirectory::last_port_label() const {
    // The user's port number is one more than the driver port, as a 16-bit signed number.
    std::string label =
        "port " +
        std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(last_port_ + 1)));
    auto found = entries_.find(last_port_);
    if (found != entries_.end()) {
        label += " (" + found->second.text + ")";
    }
    return label;
}

PortFacts PortDirectory::port_facts() const {
    PortFacts facts;
    if (!initialised_) {
        return facts;
    }
    facts.port = last_port_label();
    facts.refusal = last_refusal();
    auto found = entries_.find(last_port_);
    if (found != entries_.end()) {
        facts.answer = found->second.driver->answer();
        facts.dsr_low = found->second.driver->dsr_was_low();
        facts.blind_spot = found->second.driver->blind_spot();
    }
    return facts;
}

std::uint16_t PortDirectory::set_line_parameters(std::uint16_t port, std::uint8_t parameters) {
    PortDriver* driver = find(port);
    return driver == nullptr ? 0 : driver->set_line_parameters(port, parameters);
}

void PortDirectory::set_flow_control(std::uint16_t port, std::uint8_t mask) {
    if (PortDriver* driver = find(port)) {
        driver->set_flow_control(port, mask);
    }
}

std::uint16_t PortDirectory::status(std::uint16_t port) {
    PortDriver* driver = find(port);
    return driver == nullptr ? 0 : driver->status(port);
}

void PortDirectory::set_dtr(std::uint16_t port, std::uint8_t on) {
    if (PortDriver* driver = find(port)) {
        driver->set_dtr(port, on);
    }
}

std::uint16_t PortDirectory::transmit(std::uint16_t port, std::uint8_t character) {
    PortDriver* driver = find(port);
    return driver == nullptr ? 0 : driver->transmit(port, character);
}

// Defaulted here, where CommandHold is complete, as unique_ptr needs to delete it.
PortDirectory::~PortDirectory() = default;

void PortDirectory::begin_command() {
    // A second begin keeps the first guard: emplace would destroy it before building the next and
    // let waiting signals in between. One end_command ends the hold, however many begins came
    // before.
    if (!command_hold_->guard) {
        command_hold_->guard.emplace();
    }
}

void PortDirectory::end_command() {
    command_hold_->guard.reset();
}

void PortDirectory::purge_input(std::uint16_t port) {
    if (PortDriver* driver = find(port)) {
        driver->purge_input(port);
    }
}

void PortDirectory::deinitialise(std::uint16_t port) {
    if (PortDriver* driver = find(port)) {
        driver->deinitialise(port);
    }
}

bool PortDirectory::device_fault(std::uint16_t port) {
    // Looks in the map directly, not through find, so that asking never makes a driver.
    auto found = entries_.find(port);
    return found != entries_.end() && found->second.driver->device_fault(port);
}

}  // namespace linegate::linux_platform
