// The hook sequence on one port: driver check, carrier guard, DTR pulse, the
// hook command, purge, release, and the outcome screen.
#pragma once

#include "console/console.h"
#include "modem/fossil_port.h"
#include "modem/hook_request.h"

namespace linegate {

[[noreturn]] void run_hook_sequence(const HookRequest& request, FossilPort& port, Console& console);

}  // namespace linegate
