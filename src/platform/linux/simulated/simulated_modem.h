// A modem on a board of its own inside the program: it answers the driver's
// initialise, keeps carrier detect, DTR and the hook state, takes characters
// and answers each command line with "OK". It stands in for real hardware in
// trial runs and end-to-end tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/driver/note_sink.h"
#include "platform/linux/driver/port_driver.h"

namespace linegate::linux_platform {

class SimulatedModem : public PortDriver {
  public:
    // A modem with a call in progress has the carrier up and is off hook.
    // `notes` (may be null) hears the modem's hook changes, as "<label>: ...".
    SimulatedModem(bool call_in_progress, std::string label, NoteSink* notes);

    std::uint16_t initialise(std::uint16_t port, std::uint16_t bx) override;
    std::uint16_t set_line_parameters(std::uint16_t port, std::uint8_t parameters) override;
    void set_flow_control(std::uint16_t port, std::uint8_t mask) override;
    std::uint16_t status(std::uint16_t port) override;
    void set_dtr(std::uint16_t port, std::uint8_t on) override;
    std::uint16_t transmit(std::uint16_t port, std::uint8_t character) override;
    void purge_input(std::uint16_t port) override;
    void deinitialise(std::uint16_t port) override;
    bool device_fault(std::uint16_t) override { return false; }

    bool carrier() const { return carrier_; }
    bool dtr() const { return dtr_; }
    bool off_hook() const { return off_hook_; }
    bool initialised() const { return initialised_; }
    std::uint8_t flow_control() const { return flow_control_; }
    std::uint8_t line_parameters() const { return line_parameters_; }
    // Every character the modem has taken, in order.
    const std::string& received() const { return received_; }

  private:
    void command(const std::string& line);
    void set_hook(bool off_hook);

    bool carrier_;
    bool off_hook_;
    bool dtr_ = false;
    bool initialised_ = false;
    std::uint8_t flow_control_ = 0;
    std::uint8_t line_parameters_ = 0;
    std::string received_;
    std::string line_;
    std::string replies_;
};

}  // namespace linegate::linux_platform
