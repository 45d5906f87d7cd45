// Opening the TCP connection to a network port's server within a time bound:
// the name is resolved, and each address it has is tried in turn with its
// share of the time left. Every step is told as a note.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/driver/note_sink.h"
#include "platform/linux/driver/waiter.h"

namespace linegate::linux_platform {

// A non-blocking, close-on-exec stream socket connected to `host` (a name or
// a numeric address) at the decimal `port` before `deadline_ms` (on
// `waiter`'s clock), with Nagle's algorithm off; -1 when no address answered.
// `notes` hears the lookup's failure, each address that failed and why, and
// the address connected to. On -1, `failure` says why in a few words: the
// lookup's failure, the one error every address met ("connection refused"),
// or each address with its own.
int tcp_connect(const std::string& host, const std::string& port, std::uint64_t deadline_ms,
                Waiter& waiter, NoteSink& notes, std::string& failure);

// Acknowledges what comes at once. A server that sends its answers with Nagle's
// algorithm holds each one until its last packet is acknowledged, and a delayed
// acknowledgement would add up to 40 ms to every confirmation. Linux turns the
// quick mode off again by itself, so it is set after every read.
void quick_ack(int fd);

}  // namespace linegate::linux_platform
