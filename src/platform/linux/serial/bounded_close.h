// The close of a serial device that never waits long for output the device
// still holds. The kernel's last close of a port waits until the port has sent
// what it holds, for up to the port's closing_wait (30 s unless set
// otherwise), and only a signal ends that wait early. What a flush of the
// output (TCOFLUSH) does not reach, a USB modem's transfers under way or a
// UART's FIFO, is waited for at most CLOSE_BOUND_MS: a timer sends SIGURG,
// whose handler does nothing, every CLOSE_BOUND_MS until the close has
// returned.
#pragma once

namespace linegate::linux_platform {

inline constexpr int CLOSE_BOUND_MS = 100;

// Installs SIGURG's handler and makes the timer, once for the process; false
// when the timer cannot be had (a close then waits as long as the kernel does).
bool prepare_bounded_close();
// Closes `fd` as above; answers close's result. Async-signal-safe: the
// cleanup list runs it from a signal handler.
int bounded_close(int fd);

}  // namespace linegate::linux_platform
