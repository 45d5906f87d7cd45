// The driver the program talks to: it routes each driver port (DX) to the
// driver that serves it, as LINEGATE_PORTS lists them, and
// answers "not served" for the rest.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "modem/fossil_driver.h"
#include "platform/linux/driver/driver_kind.h"
#include "platform/linux/driver/note_sink.h"
#include "platform/linux/driver/port_driver.h"
#include "platform/linux/ports/exit_decision.h"

namespace linegate::linux_platform {

class PortDirectory : public FossilDriver {
  public:
    // `ports`: a colon-separated list whose entry k serves driver port k with
    // the driver of its kind (the table of driver kinds, driver_kinds.h); an
    // empty entry serves nothing (split_port_list tells where each ends).
    // nullptr: driver port k is /dev/ttyS<k>. `settings` go to
    // the drivers. `notes` hears the directory's and the drivers' notes (the
    // trace); nullptr drops them.
    PortDirectory(const char* ports, DriverSettings settings, NoteSink* notes = nullptr);
    ~PortDirectory() override;
    PortDirectory(const PortDirectory&) = delete;
    PortDirectory& operator=(const PortDirectory&) = delete;

    std::uint16_t initialise(std::uint16_t port, std::uint16_t bx) override;
    std::uint16_t set_line_parameters(std::uint16_t port, std::uint8_t parameters) override;
    void set_flow_control(std::uint16_t port, std::uint8_t mask) override;
    std::uint16_t status(std::uint16_t port) override;
    void set_dtr(std::uint16_t port, std::uint8_t on) override;
    std::uint16_t transmit(std::uint16_t port, std::uint8_t character) override;
    void purge_input(std::uint16_t port) override;
    void deinitialise(std::uint16_t port) override;
    bool device_fault(std::uint16_t port) override;
    // The ending signals wait from begin_command to end_command, so that a
    // command goes out whole or not at all, whichever port it goes to.
    void begin_command() override;
    void end_command() override;

    // The driver behind a driver port, or nullptr when it has none. The tests
    // look at a driver's own state through it (tests/support/driver_as.h).
    PortDriver* driver_at(std::uint16_t port);

    // Why the port that was last initialised is not served or how its device failed,
    // naming the port as the user numbers it (driver port + 1) and the device as
    // LINEGATE_PORTS gives it: "port 3 (/dev/ttyS2): Permission denied", "port 9: no
    // entry in LINEGATE_PORTS (it has 3 entries)". Empty when no port was initialised
    // or the last one is served and has not failed.
    std::string refusal() const;
    // The facts of the run's end (exit_decision.h), about the port that was
    // initialised last: empty when none was.
    PortFacts port_facts() const;

  private:
    struct Entry {
        std::string text;  // as LINEGATE_PORTS gives it
        std::unique_ptr<PortDriver> driver;
    };

    void note(const std::string& text);
    // The driver serving `port`, or nullptr.
    PortDriver* find(std::uint16_t port);
    // Makes the driver for `text` on `port`.
    void add(std::uint16_t port, std::string_view text);
    // The port that was last initialised as the reason lines name it ("port 3
    // (/dev/ttyS2)").
    std::string last_port_label() const;
    // Why the port that was last initialised is not served or how its device
    // failed, without naming it; empty when it is served and has not failed.
    std::string last_refusal() const;
    // Why `port`, which has no entry, is not served.
    std::string not_served_reason(std::uint16_t port) const;

    bool listed_;
    std::size_t listed_count_ = 0;
    DriverSettings settings_;
    std::map<std::uint16_t, Entry> entries_;
    NoteSink* notes_ = nullptr;
    // The ending signals' hold from begin_command to end_command, kept in the
    // .cpp so that the includers of this header do not get the signal API.
    struct CommandHold;
    std::unique_ptr<CommandHold> command_hold_;
    bool initialised_ = false;
    std::uint16_t last_port_ = 0;
};

}  // namespace linegate::linux_platform
