/*
 * Creates a pseudo-terminal and records the path of its slave. The path is set only after every
 * step has worked, so an empty path marks failure; the slave itself is opened on request.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace linegate::fakes {

PtyPair::PtyPair(int master_flags) {
    master = posix_openpt(O_RDWR | O_NOCTTY | master_flags);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
        const char* name = ptsname(master);
        slave_path = name != nullptr ? name : "";
    }
}

PtyPair::~PtyPair() {
    if (slave >= 0) {
        close(slave);
    }
    close_master();
}

void PtyPair::hold_slave(int flags) {
    slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | flags);
}

void PtyPair::close_master() {
    if (master >= 0) {
        close(master);
        // Keeps the destructor from closing a descriptor number that may since belong to another
        // file.
        master = -1;
    }
}

std::string PtyPair::pending_on_master() const {
    std::string got;
    char buffer[256];
    ssize_t n;
    // On a non-blocking master, read fails once nothing is waiting, which ends the loop.
    while ((n = read(master, buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace linegate::fakes
