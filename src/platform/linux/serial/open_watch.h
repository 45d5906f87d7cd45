// A watch for opens of a device's node (inotify IN_OPEN): the cheap sign that
// another process may have opened the device since the watch was set, so that
// the look through /proc for a newcomer runs again only when there may be one.
// It sees the opens of that node (and of its bind mounts and the links to
// it), not those through another node of the same device.
#pragma once

namespace linegate::linux_platform {

class OpenWatch {
  public:
    OpenWatch() = default;
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Watches the node `path`; false, with errno set, when no watch can be set.
    bool start(const char* path);
    bool watching() const { return fd_ >= 0; }
    // The opens of the node seen since start, read without waiting. A lost
    // event (the queue overflowed) or the node's removal counts as an open:
    // what happened is no longer known. Opens between two reads may count as
    // one (inotify merges an event into the same one still unread), so only
    // "more than at the last read" means anything.
    int opens();
    // Closes the watch. The close waits (in the kernel, for a few
    // milliseconds) until the kernel has retired the watch: it belongs after
    // the time-critical steps.
    void stop();

  private:
    int fd_ = -1;
    int opens_ = 0;
};

}  // namespace linegate::linux_platform
