// Moves the bytes between a network port's socket and its Telnet session:
// reads what the server sent into the session, sends what the session has
// queued, and waits in poll(2) until a condition holds or a deadline comes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/linux/driver/waiter.h"
#include "platform/linux/network/rfc2217_session.h"

namespace linegate::linux_platform {

class SocketPump {
  public:
    enum class Result { done, timed_out, broken };

    // `fd`: the socket, read again on every pass (its owner closes it).
    // `served`: while true, a server that switches COM-PORT-OPTION off breaks
    // the connection. `received` runs after each read into the session.
    SocketPump(const int& fd, Rfc2217Session& session, Waiter& waiter, const bool& served,
               std::function<void()> received);

    // Reads, parses, answers and sends until `done()` holds or `deadline_ms`
    // has come; at the deadline one last look is taken without waiting.
    Result run(std::uint64_t deadline_ms, const std::function<bool()>& done);

    // Why the last run broke.
    const std::string& broken_reason() const { return broken_reason_; }

  private:
    // One pass over the socket; false when the connection broke.
    bool read_waiting();
    bool send_waiting();

    const int& fd_;
    Rfc2217Session& session_;
    Waiter& waiter_;
    const bool& served_;
    std::function<void()> received_;
    std::string broken_reason_;
};

}  // namespace linegate::linux_platform
