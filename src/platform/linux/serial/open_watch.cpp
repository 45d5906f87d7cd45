/*
 * Counts opens of a node from the events queued on a non-blocking inotify descriptor. Each read of
 * the count drains the queue into a running total, which outlives unwatch and goes back to 0 at
 * stop or a new start.
 */
#include "platform/linux/serial/open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace linegate::linux_platform {

OpenWatch::~OpenWatch() {
    stop();
}

bool OpenWatch::start(const char* path) {
    stop();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        return false;
    }
    watch_ = inotify_add_watch(fd_, path, IN_OPEN);
    if (watch_ < 0) {
        // stop closes the instance, which may change errno, so the reason for the failure is kept
        // across it.
        const int error = errno;
        stop();
        errno = error;
        return false;
    }
    return true;
}

int OpenWatch::opens() {
    if (watch_ < 0) {
        return opens_;
    }
    alignas(inotify_event) char block[4096];
    for (;;) {
        const ssize_t length = read(fd_, block, sizeof block);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            break;  // EAGAIN: nothing more waits
        }
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(length);) {
            inotify_event event{};
            std::memcpy(&event, block + at, sizeof event);
            if ((event.mask & (IN_OPEN | IN_Q_OVERFLOW | IN_IGNORED)) != 0) {
                ++opens_;
            }
            at += sizeof(inotify_event) + event.len;
        }
    }
    return opens_;
}

void OpenWatch::unwatch() {
    if (watch_ >= 0) {
        // This has to come before the removal, which queues an IN_IGNORED that would count as an
        // open; once watch_ is -1, opens reads nothing more.
        opens();  // those until now are counted
        inotify_rm_watch(fd_, watch_);
        watch_ = -1;
    }
}

void OpenWatch::stop() {
    unwatch();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    opens_ = 0;
}

}  // namespace linegate::linux_platform
