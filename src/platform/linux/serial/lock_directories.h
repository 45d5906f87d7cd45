// Where the serial driver looks for and makes UUCP lock files, from the
// value of LINEGATE_LOCK_DIR.
#pragma once

#include <string>
#include <vector>

namespace linegate::linux_platform {

// The directories `value` names (colon-separated, empty entries ignored);
// /run/lock and /var/lock when it is nullptr or names none.
std::vector<std::string> lock_directories_from(const char* value);

}  // namespace linegate::linux_platform
