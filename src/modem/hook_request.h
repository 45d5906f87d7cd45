// What the command line asks for: the port and whether to put the modem back
// on hook.
#pragma once

#include <cstdint>

#include "modem/truth.h"

namespace linegate {

struct HookRequest {
    std::int16_t port_number = 0;  // 0 when none was found; not limited to 1..8
    std::int16_t restore_on_hook = FALSE_FLAG;
    std::int16_t arguments_invalid = FALSE_FLAG;
};

}  // namespace linegate
