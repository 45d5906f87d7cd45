// The driver functions this program calls, by the number that selects each
// (AH on the interrupt, the "<fn>h" of a trace line), and the short name that
// traces and test logs give each call.
#pragma once

#include <cstdint>

namespace linegate {

enum class DriverFunction : std::uint8_t {
    set_line_parameters = 0x00,
    transmit = 0x01,
    status = 0x03,
    initialise = 0x04,
    deinitialise = 0x05,
    set_dtr = 0x06,
    purge_input = 0x0A,
    set_flow_control = 0x0F,
};

// Every function above, for tables generated from this one.
inline constexpr DriverFunction DRIVER_FUNCTIONS[] = {
    DriverFunction::set_line_parameters, DriverFunction::transmit,         DriverFunction::status,
    DriverFunction::initialise,          DriverFunction::deinitialise,     DriverFunction::set_dtr,
    DriverFunction::purge_input,         DriverFunction::set_flow_control,
};

constexpr std::uint8_t function_number(DriverFunction function) {
    return static_cast<std::uint8_t>(function);
}

constexpr const char* function_name(DriverFunction function) {
    switch (function) {
        case DriverFunction::set_line_parameters:
            return "params";
        case DriverFunction::transmit:
            return "transmit";
        case DriverFunction::status:
            return "status";
        case DriverFunction::initialise:
            return "init";
        case DriverFunction::deinitialise:
            return "deinit";
        case DriverFunction::set_dtr:
            return "dtr";
        case DriverFunction::purge_input:
            return "purge";
        case DriverFunction::set_flow_control:
            return "flow";
    }
    return "";
}

}  // namespace linegate
