// The serial driver's row of the table of driver kinds: any entry no other
// kind takes is a device path. It is the table's last row.
#pragma once

#include "platform/linux/driver/driver_kind.h"

namespace linegate::linux_platform {

extern const DriverKind DEVICE_PATH_KIND;

}  // namespace linegate::linux_platform
