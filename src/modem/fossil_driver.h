// The serial driver interface that FossilPort talks to: the eight driver
// functions it uses, taking and returning what the registers would hold
// (DX the driver port, AL a byte argument, AX the answer).
#pragma once

#include <cstdint>

namespace linegate {

inline constexpr std::uint16_t FOSSIL_SIGNATURE = 0x1954;

class FossilDriver {
  public:
    virtual ~FossilDriver() = default;
    // 04h initialise, BX = bx. AX = FOSSIL_SIGNATURE when the driver serves the port.
    virtual std::uint16_t initialise(std::uint16_t port, std::uint16_t bx) = 0;
    // 00h set line parameters (rate and format) from AL. Returns the status as 03h does.
    virtual std::uint16_t set_line_parameters(std::uint16_t port, std::uint8_t parameters) = 0;
    // 0Fh flow control, AL = mask (00h: none).
    virtual void set_flow_control(std::uint16_t port, std::uint8_t mask) = 0;
    // 03h status: AH line status, AL modem status (bit 7 carrier detect).
    virtual std::uint16_t status(std::uint16_t port) = 0;
    // 06h DTR: AL = 0 lowers, 1 raises.
    virtual void set_dtr(std::uint16_t port, std::uint8_t on) = 0;
    // 01h transmit with wait: AL = the character. Returns the status as 03h does.
    virtual std::uint16_t transmit(std::uint16_t port, std::uint8_t character) = 0;
    // 0Ah purge input buffer.
    virtual void purge_input(std::uint16_t port) = 0;
    // 05h deinitialise.
    virtual void deinitialise(std::uint16_t port) = 0;
    // True once the device behind `port` has failed while in use (it stopped answering).
    virtual bool device_fault(std::uint16_t port) = 0;
};

}  // namespace linegate
