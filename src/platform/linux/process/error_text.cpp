/*
 * Copies the C library's text for an error number into a string.
 */
#include "platform/linux/process/error_text.h"

#include <cstring>

namespace linegate::linux_platform {

std::string error_text(int error) {
    return std::strerror(error);
}

}  // namespace linegate::linux_platform
