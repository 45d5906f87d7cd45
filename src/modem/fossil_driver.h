// The serial driver interface that FossilPort talks to: the eight driver
// functions it uses, taking and returning what the registers would hold
// (DX the driver port, AL a byte argument, AX the answer).
#pragma once

#include <cstdint>

namespace linegate {

inline constexpr std::uint16_t FOSSIL_SIGNATURE = 0x1954;

// The status word that 03h answers (00h and 01h answer it too): AH the line
// status, AL the modem status.
inline constexpr std::uint16_t STATUS_INPUT_WAITING = 0x0100;  // AH bit 0: a character waits
inline constexpr std::uint16_t STATUS_OVERRUN = 0x0200;        // AH bit 1: input was lost
inline constexpr std::uint16_t STATUS_OUTPUT_ROOM = 0x2000;    // AH bit 5: room to send
inline constexpr std::uint16_t STATUS_OUTPUT_EMPTY = 0x4000;   // AH bit 6: all output sent
inline constexpr std::uint16_t STATUS_ALWAYS_SET = 0x0008;     // AL bit 3: set by every driver
inline constexpr std::uint16_t CARRIER_DETECT = 0x0080;        // AL bit 7: carrier detect high

// The flow-control mask that 0Fh takes in AL; 00h is no flow control at all.
inline constexpr std::uint8_t FLOW_XON_XOFF_TRANSMIT = 0x01;  // bit 0: XON/XOFF on transmit
inline constexpr std::uint8_t FLOW_RTS_CTS = 0x02;            // bit 1: RTS/CTS
inline constexpr std::uint8_t FLOW_XON_XOFF_RECEIVE = 0x08;   // bit 3: XON/XOFF on receive

class FossilDriver {
  public:
    virtual ~FossilDriver() = default;
    // 04h initialise, BX = bx. AX = FOSSIL_SIGNATURE when the driver serves the port.
    virtual std::uint16_t initialise(std::uint16_t port, std::uint16_t bx) = 0;
    // 00h set line parameters (rate and format) from AL. Returns the status as 03h does.
    // The program never calls it: it opens every port with baud 0 and keeps the
    // rate and format the port has. So the Linux drivers leave the line as it is
    // and only answer the status; FossilPort keeps the byte's encoding for a
    // nonzero baud, which open_port defines.
    virtual std::uint16_t set_line_parameters(std::uint16_t port, std::uint8_t parameters) = 0;
    // 0Fh flow control, AL = mask (the FLOW_ bits; 00h: none).
    virtual void set_flow_control(std::uint16_t port, std::uint8_t mask) = 0;
    // 03h status: the status word (AH line status, AL modem status).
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
    // The characters transmitted between begin_command and end_command are one
    // modem command, which must reach the modem whole or not at all: a platform
    // whose process can be ended from outside holds that off in between. Only
    // the short status and transmit calls come between the two.
    virtual void begin_command() {}
    virtual void end_command() {}
};

}  // namespace linegate
