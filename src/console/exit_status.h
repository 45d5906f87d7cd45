// The exit status of a run: which outcome the program ended on, so that a
// script or a service manager can tell a command sent from a refusal.
#pragma once

#include <cstdint>

namespace linegate {

enum class ExitStatus : std::uint8_t {
    command_sent = 0,           // the hook command went out and was confirmed
    no_port_named = 1,          // the calling syntax, with or without the help prompt
    driver_not_responding = 2,  // the port is not served, or its device failed in the run
    carrier_detected = 3,       // a call is in progress; nothing was sent
    // The command was sent, and the modem answered ERROR (or, where the user
    // asks for OK, anything else or nothing). Only platforms that read the
    // answer end so.
    command_not_confirmed = 4,
    fatal_error = 255,  // the fatal error report
};

}  // namespace linegate
