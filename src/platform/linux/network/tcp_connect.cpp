/*
 * Resolves a host name and tries its addresses one after another until a TCP connection stands or
 * the deadline comes. tcp_connect runs the lookup within the time left, then starts a non-blocking
 * connect on each address and leaves the waiting to connect_error. Each failure goes two ways: as
 * a note at once, and into a Failures object whose text becomes the caller's reason if no address
 * answers. The deadline is a point on the waiter's clock, so time spent on the lookup or on one
 * address is taken from what the later ones get.
 */
#include "platform/linux/network/tcp_connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/network/bounded_lookup.h"
#include "platform/linux/process/error_text.h"

namespace linegate::linux_platform {
namespace {

// An error's text inside a sentence: "connection refused".
std::string lower_first(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// Why no address answered, from each one's failure ("where", "what").
class Failures {
  public:
    void add(const std::string& where, const std::string& what) {
        // The first failure sets the text the later ones are compared with, and one different text
        // makes this false for good.
        same_ = count_ == 0 || (same_ && what == first_);
        if (count_ == 0) {
            first_ = what;
        }
        each_ += (count_ == 0 ? "" : "; ") + where + ": " + what;
        ++count_;
    }
    std::string text() const {
        if (count_ == 0) {
            return "no address to connect to";
        }
        return same_ ? first_ : each_;
    }

  private:
    std::size_t count_ = 0;
    bool same_ = true;
    std::string first_;
    std::string each_;
};

// "127.0.0.1 port 2001", "[::1] port 2001".
std::string address_text(const sockaddr* address) {
    // Sized for the longest IPv6 text, so IPv4 fits too; "?" stays if the address cannot be turned
    // into text.
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + " port " + std::to_string(port);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        std::string text = "[";
        text += host;
        return text + "] port " + std::to_string(port);
    }
    return "an address of family " + std::to_string(address->sa_family);
}

// The error of a connect to `fd` that went on in the background, once it has
// ended or `until` has come (ETIMEDOUT).
int connect_error(int fd, std::uint64_t until, Waiter& waiter) {
    pollfd p{fd, POLLOUT, 0};
    int n = 0;
    for (;;) {
        // The time left is worked out anew on each pass, so a signal that interrupts the wait does
        // not lengthen it.
        n = waiter.poll(&p, 1, remaining_ms(waiter.now_ms(), until));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A wait that returns 0 before `until` is repeated; only a zero at or after `until` counts
        // as a timeout.
        if (n != 0 || waiter.now_ms() >= until) {
            break;
        }
    }
    int error = 0;
    if (n > 0) {
        socklen_t length = sizeof error;
        // poll reports a failed connect as ready too, so readiness alone does not mean connected:
        // SO_ERROR holds the outcome, 0 for success.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
    } else {
        error = n < 0 ? errno : ETIMEDOUT;
    }
    return error;
}

}  // namespace

void quick_ack(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

int tcp_connect(const std::string& host, const std::string& port, std::uint64_t deadline_ms,
                Waiter& waiter, NoteSink& notes, std::string& failure) {
    addrinfo* found = nullptr;
    // On failure the function returns before the address loop, and the resolver's text is both the
    // note and the reason.
    const int resolved =
        lookup_address(host, port, remaining_ms(waiter.now_ms(), deadline_ms), &found);
    if (resolved != 0) {
        failure = "cannot resolve " + host + ": " +
                  (resolved == EAI_AGAIN ? std::string("no answer from the resolver in time")
                                         : std::string(gai_strerror(resolved)));
        notes.note(failure);
        return -1;
    }
    Failures failures;
    // Counted beforehand because each share is the time left divided by the number of addresses
    // not yet tried.
    std::size_t count = 0;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        ++count;
    }
    // Each address gets its share of the time left, so that one that never
    // answers does not keep the others from being tried.
    int connected = -1;
    std::size_t index = 0;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next, ++index) {
        const std::string where = address_text(a->ai_addr);
        const std::uint64_t now = waiter.now_ms();
        if (now >= deadline_ms) {
            notes.note(where + ": not tried, no time left");
            failures.add(where, "not tried, no time left");
            break;
        }
        // With 9000 ms left and three addresses the first may take 3000 ms; if it refuses at once,
        // the second gets 9000 / 2 = 4500 ms. Time an address does not use passes to those after
        // it.
        const std::uint64_t share = (deadline_ms - now) / (count - index);
        // The division gives 0 when fewer milliseconds than addresses are left, such as 2 ms for
        // three; 1 ms keeps `until` later than `now`.
        const std::uint64_t until = now + (share == 0 ? 1 : share);
        const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            // Saved before the note and the string building, which may change errno.
            const int error = errno;
            notes.note(where + ": " + error_text(error));
            failures.add(where, lower_first(error_text(error)));
            continue;
        }
        const int result = connect(fd, a->ai_addr, a->ai_addrlen);
        int error = result == 0 ? 0 : errno;
        // After EINTR the connect goes on in the background just as after EINPROGRESS, so it is
        // waited for, not called again.
        if (result != 0 && (error == EINPROGRESS || error == EINTR)) {
            error = connect_error(fd, until, waiter);
        }
        if (error != 0) {
            const std::string what =
                error == ETIMEDOUT ? std::string("no answer in time") : error_text(error);
            std::string line = where;
            line += ": ";
            line += what;
            notes.note(line);
            failures.add(where, lower_first(what));
            // A socket that failed is closed before the next address is tried; the connected one
            // is left open and belongs to the caller.
            close(fd);
            continue;
        }
        // Commands go out byte by byte and each is waited for: no Nagle delay.
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        quick_ack(fd);
        connected = fd;
        notes.note("connected to " + where);
        break;
    }
    // The list is released after the loop, which reads the addresses straight from it. `failure`
    // is written only when -1 is returned.
    release_address(found);
    if (connected < 0) {
        failure = failures.text();
    }
    return connected;
}

}  // namespace linegate::linux_platform
