/*
 * Carries bytes between one socket and the Telnet session until the caller's condition holds, the
 * deadline passes or the connection breaks. Each round of the loop sends what the session has
 * queued, tests the condition, polls, feeds what arrived to the session and sends the replies that
 * this produced. Both helpers return false only when the connection is over, and leave the reason
 * in broken_reason_ first.
 */
#include "platform/linux/network/socket_pump.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "platform/linux/network/tcp_connect.h"
#include "platform/linux/process/error_text.h"

namespace linegate::linux_platform {
namespace {

// Bytes read in one pass before the clock is looked at again.
constexpr int READS_PER_PASS = 16;

}  // namespace

SocketPump::SocketPump(const int& fd, Rfc2217Session& session, Waiter& waiter, const bool& served,
                       std::function<void()> received)
    : fd_(fd),
      session_(session),
      waiter_(waiter),
      served_(served),
      received_(std::move(received)) {}

bool SocketPump::read_waiting() {
    std::uint8_t buffer[4096];
    // At most 16 reads of 4096 bytes, 65536 in all, so a server that keeps sending cannot hold the
    // loop past its deadline.
    for (int pass = 0; pass < READS_PER_PASS; ++pass) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            quick_ack(fd_);
            session_.receive(buffer, static_cast<std::size_t>(n));
            received_();
            // A short read has most likely emptied the socket; later bytes, or a close, show up at
            // the next poll.
            if (static_cast<std::size_t>(n) < sizeof buffer) {
                return true;
            }
            continue;
        }
        if (n == 0) {
            broken_reason_ = "server closed the connection";
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        broken_reason_ = "connection failed: " + error_text(errno);
        return false;
    }
    return true;
}

// True can also mean that the socket is full: the unsent rest stays in the session, and run polls
// for room.
bool SocketPump::send_waiting() {
    while (session_.output_size() > 0) {
        const ssize_t n =
            send(fd_, session_.output(), session_.output_size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            session_.consume_output(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        // A send that returns 0 sets no errno, so it is counted as a closed connection.
        const int error = n < 0 ? errno : EPIPE;
        broken_reason_ = error == EPIPE ? std::string("server closed the connection")
                                        : "connection failed: " + error_text(error);
        return false;
    }
    return true;
}

SocketPump::Result SocketPump::run(std::uint64_t deadline_ms, const std::function<bool()>& done) {
    for (;;) {
        if (session_.overflowed()) {
            broken_reason_ = "server sent more negotiation than it takes answers";
            return Result::broken;
        }
        if (!send_waiting()) {
            return Result::broken;
        }
        if (done()) {
            return Result::done;
        }
        const int timeout = remaining_ms(waiter_.now_ms(), deadline_ms);
        // POLLOUT is asked for only while output waits; otherwise a writable socket would end
        // every poll at once and the loop would spin.
        pollfd p{fd_, static_cast<short>(POLLIN | (session_.output_size() > 0 ? POLLOUT : 0)), 0};
        const int n = waiter_.poll(&p, 1, timeout);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            broken_reason_ = "poll failed: " + error_text(errno);
            return Result::broken;
        }
        if (n > 0) {
            if ((p.revents & POLLNVAL) != 0) {
                broken_reason_ = "connection lost";
                return Result::broken;
            }
            // A hangup or error is read too, since recv delivers data still buffered and then the
            // cause.
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_waiting()) {
                return Result::broken;
            }
            if (session_.overflowed()) {
                broken_reason_ = "server sent more negotiation than it takes answers";
                return Result::broken;
            }
            if (served_ && session_.com_port() != Rfc2217Session::Acceptance::accepted) {
                broken_reason_ = "server switched off COM-PORT-OPTION";
                return Result::broken;
            }
            if (!send_waiting()) {
                return Result::broken;
            }
        }
        // Even with no time left, one poll and read have been made, so an answer already here
        // still counts.
        if (timeout == 0) {
            return done() ? Result::done : Result::timed_out;
        }
    }
}

}  // namespace linegate::linux_platform
