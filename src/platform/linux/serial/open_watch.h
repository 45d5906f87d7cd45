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
    bool watching() const { return watch_ >= 0; }
    // The opens of the node seen since start, read without waiting; after
    // unwatch, those seen until then. A lost event (the queue overflowed) or
    // the node's removal counts as an open: what happened is no longer known.
    // Opens between two reads may count as one (inotify merges an event into
    // the same one still unread), so only "more than at the last read" means
    // anything.
    int opens();
    // Ends the watch at once and keeps the instance open: closing it right
    // after a watch ended waits (in the kernel, some milliseconds) until the
    // kernel has retired the watch, and a close a while later does not.
    void unwatch();
    // Ends the watch and closes the instance.
    void stop();

  private:
    int fd_ = -1;     // the inotify instance
    int watch_ = -1;  // the watch on the node
    int opens_ = 0;
};

}  // namespace linegate::linux_platform
