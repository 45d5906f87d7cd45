// Writing a whole buffer to a file descriptor: retried on interruption,
// waiting in poll when the descriptor is non-blocking and full, and given up
// on any other error. Safe to call from a signal handler.
#pragma once

#include <cstddef>

namespace linegate::linux_platform {

// True when every byte was written.
bool write_all(int fd, const void* bytes, std::size_t count);

}  // namespace linegate::linux_platform
