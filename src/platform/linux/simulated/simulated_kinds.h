// The simulated modems' rows of the table of driver kinds: "simulated" (an
// idle modem) and "simulated-carrier" (a modem with a call in progress),
// each the whole entry.
#pragma once

#include "platform/linux/driver/driver_kind.h"

namespace linegate::linux_platform {

extern const DriverKind IDLE_MODEM_KIND;
extern const DriverKind MODEM_WITH_CALL_KIND;

}  // namespace linegate::linux_platform
