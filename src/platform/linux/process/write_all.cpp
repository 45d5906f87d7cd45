/*
 * Loops over write, moving past the bytes each call took, until none are left.
 */
#include "platform/linux/process/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace linegate::linux_platform {

bool write_all(int fd, const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = write(fd, next, count);
        if (n > 0) {
            next += n;
            count -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            // The result is not needed: the next write tells whether there is room.
            poll(&p, 1, -1);
        } else {
            // Bytes taken by earlier rounds stay written.
            return false;
        }
    }
    return true;
}

}  // namespace linegate::linux_platform
