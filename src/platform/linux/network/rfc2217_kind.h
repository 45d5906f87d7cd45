// The network driver's row of the table of driver kinds: an entry that starts
// with "rfc2217://" is a port on a terminal server.
#pragma once

#include "platform/linux/driver/driver_kind.h"

namespace linegate::linux_platform {

extern const DriverKind RFC2217_KIND;

}  // namespace linegate::linux_platform
