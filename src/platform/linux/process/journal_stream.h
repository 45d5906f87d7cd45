// Whether a standard stream is systemd's journal: systemd names the stream it
// connects to a service's standard output or error in JOURNAL_STREAM, as
// "DEVICE:INODE" in decimal, and the descriptor is that stream when its fstat
// gives the same two numbers.
#pragma once

#include <cstdint>

namespace linegate::linux_platform {

// True when `value` (JOURNAL_STREAM, or nullptr when unset) is exactly the
// decimal `device`, a colon and the decimal `inode`.
bool names_journal_stream(const char* value, std::uint64_t device, std::uint64_t inode);

// True when `fd` is open and is the stream `value` names.
bool is_journal_stream(const char* value, int fd);

}  // namespace linegate::linux_platform
