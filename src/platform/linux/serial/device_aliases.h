// The other names of a serial device under /dev: links to it (the udev
// names below /dev/serial/, a /dev/modem link) and other nodes of the same
// device (a node bind-mounted from /dev/pts), found by the device number, so
// that a lock another program holds under one of those names is seen, and
// held by us in turn.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace linegate::linux_platform {

// The most names device_aliases gives.
constexpr std::size_t MAX_ALIASES = 16;

// Paths below `root` (at most `depth` directories down) that are symbolic
// links to, or nodes of, the character device `device`, in directory order;
// at most MAX_ALIASES of them.
// Nothing is opened: a link is followed with stat alone.
std::vector<std::string> device_aliases(dev_t device, const std::string& root = "/dev",
                                        int depth = 3);

}  // namespace linegate::linux_platform
