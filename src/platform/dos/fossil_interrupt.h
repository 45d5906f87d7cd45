// The FOSSIL driver reached through INT 14h: function number in AH, byte
// argument in AL, BX where initialise needs it, the driver port in DX, the
// answer in AX.
#pragma once

#include <cstdint>

#include "modem/fossil_driver.h"

namespace linegate::dos_platform {

class FossilInterrupt final : public FossilDriver {
  public:
    std::uint16_t initialise(std::uint16_t port, std::uint16_t bx) override;
    std::uint16_t set_line_parameters(std::uint16_t port, std::uint8_t parameters) override;
    void set_flow_control(std::uint16_t port, std::uint8_t mask) override;
    std::uint16_t status(std::uint16_t port) override;
    void set_dtr(std::uint16_t port, std::uint8_t on) override;
    std::uint16_t transmit(std::uint16_t port, std::uint8_t character) override;
    void purge_input(std::uint16_t port) override;
    void deinitialise(std::uint16_t port) override;
    // The interrupt interface has no way to report a failed device.
    bool device_fault(std::uint16_t) override { return false; }
};

}  // namespace linegate::dos_platform
