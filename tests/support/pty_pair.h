// A pseudo-terminal pair for the tests that need a real terminal device: its
// slave stands in for a serial device; both ends are closed at the end.
#pragma once

#include <string>

namespace linegate::fakes {

struct PtyPair {
    // The master opened with O_RDWR | O_NOCTTY and `master_flags` (O_NONBLOCK).
    explicit PtyPair(int master_flags = 0);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False when no pair could be made (slave_path is then empty).
    bool made() const { return !slave_path.empty(); }
    // Opens the slave with O_RDWR | O_NOCTTY and `flags` and holds it open, so
    // that the pair lives while a driver opens and closes it.
    void hold_slave(int flags = 0);
    // The far end goes away: the slave is hung up.
    void close_master();
    // What is waiting on the master side now (for a non-blocking master).
    std::string pending_on_master() const;

    int master = -1;
    int slave = -1;  // -1 until hold_slave
    std::string slave_path;
};

}  // namespace linegate::fakes
