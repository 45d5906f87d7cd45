// How a run ends once its outcome screen is done: from the core's exit
// status, what the port directory knows of the port (why it was refused, the
// modem's answer, DSR) and whether the user asks for OK, the status the
// process ends with and the reason standard error gets. A pure decision.
#pragma once

#include <string>

#include "platform/linux/driver/port_driver.h"

namespace linegate::linux_platform {

// The facts of the run's end, about the port that was initialised last.
struct PortFacts {
    std::string port;           // as the reason lines name it ("port 3 (/dev/ttyS2)"); empty: none
    std::string refusal;        // why it is not served or how its device failed; empty: neither
    PortDriver::Answer answer;  // the modem's answer as the purge took it
    bool dsr_low = false;       // DSR was low when the port was initialised
    // What the look for other users of the port could not see; empty: all.
    std::string blind_spot = {};
};

struct ExitDecision {
    int status;
    // What standard error is told, naming the port ("port 3 (/dev/ttyS2):
    // Permission denied"), as it is: the caller escapes it. Empty: nothing.
    std::string reason;
    // A warning told before it, on any outcome, naming the port as the reason
    // does: what the run could not see of the port's other users. Empty: none.
    std::string notice = {};
};

// `status` is the core's exit status. A call in progress is a refusal and
// says so. When the command was sent, the modem's answer decides: ERROR
// always, and with `expect_ok` anything but OK (or nothing), end with
// command_not_confirmed and say why. The not-responding outcome says why the
// port was refused. Every other outcome keeps its status and writes nothing.
ExitDecision decide_exit(int status, const PortFacts& facts, bool expect_ok);

// What is told about a port: "port 3 (/dev/ttyS2): " and why.
std::string about_port(const std::string& port, const std::string& why);

// The line standard error gets for `decision`: "linegate: " and its reason,
// control bytes escaped, with `to_journal` after the priority prefix "<3>"
// (error) that the journal files it at; empty when it gives no reason. Its
// notice, if any, comes first in a line of its own, in the journal at "<4>"
// (warning).
std::string reason_line(const ExitDecision& decision, bool to_journal);

}  // namespace linegate::linux_platform
