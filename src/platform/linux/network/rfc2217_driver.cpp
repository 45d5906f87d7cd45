/*
 * Serves one serial port over a TCP connection to an RFC 2217 server, behind FOSSIL-style calls.
 * initialise resolves, connects, negotiates and waits for a first modem report before the port
 * counts as served. The calls that talk to the server queue bytes in the session object and run
 * pump, which sends what is queued, feeds what arrives to the session and stops at a condition or
 * a deadline. Input is therefore read only while a call is running. A failure of a served port
 * closes the connection and is noted as a device failure.
 */
#include "platform/linux/network/rfc2217_driver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/linux/base/cleanup.h"
#include "platform/linux/network/bounded_lookup.h"

namespace linegate::linux_platform {
namespace {

using namespace telnet;

// What initialise returns in place of the FOSSIL signature when the port cannot be served.
constexpr std::uint16_t NOT_SERVED = 0;
// Bytes read in one pass before the clock is looked at again.
constexpr int READS_PER_PASS = 16;

// The real clock and the real poll, used when the driver is given no other waiter. The clock is
// monotonic, so setting the system time neither shortens nor stretches a wait.
class SystemSocketWaiter : public SocketWaiter {
  public:
    std::uint64_t now_ms() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole milliseconds, rounded down: 5 s and 250,900,000 ns give 5250.
        return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
               static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    }
    int poll(pollfd* fds, nfds_t count, int timeout_ms) override {
        // The leading :: is needed; without it the name would find this member, which would call
        // itself without end.
        return ::poll(fds, count, timeout_ms);
    }
};

std::string error_text(int error) {
    return std::strerror(error);
}

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value & 0xFFu);
    return text;
}

std::string option_text(std::uint8_t option) {
    const char* name = telnet_option_name(option);
    return name != nullptr ? std::string(name) : "option " + std::to_string(option);
}

// "127.0.0.1 port 2001", "[::1] port 2001".
std::string address_text(const sockaddr* address) {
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
        return "[" + std::string(host) + "] port " + std::to_string(port);
    }
    return "an address of family " + std::to_string(address->sa_family);
}

// A deadline that has passed gives 0, which makes poll look without waiting and keeps the unsigned
// subtraction from wrapping. The cap keeps the result within an int; a caller whose deadline is
// further off loops and asks again.
int remaining_ms(std::uint64_t now, std::uint64_t deadline) {
    if (now >= deadline) {
        return 0;
    }
    const std::uint64_t left = deadline - now;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Acknowledges what comes at once. A server that sends its answers with Nagle's
// algorithm holds each one until its last packet is acknowledged, and a delayed
// acknowledgement would add up to 40 ms to every confirmation. Linux turns the
// quick mode off again by itself, so it is set after every read.
void quick_ack(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

}  // namespace

SocketWaiter& system_socket_waiter() {
    static SystemSocketWaiter waiter;
    return waiter;
}

bool parse_rfc2217_address(std::string_view entry, std::string& host, std::string& port) {
    if (entry.substr(0, RFC2217_PREFIX.size()) != RFC2217_PREFIX) {
        return false;
    }
    std::string_view rest = entry.substr(RFC2217_PREFIX.size());
    std::string_view name;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close == 1) {
            return false;
        }
        name = rest.substr(1, close - 1);
        if (name.find(':') == std::string_view::npos) {
            return false;  // brackets hold an IPv6 address
        }
        // "[::1]:2001" leaves ":2001" here, the same shape as the other branch leaves, so one
        // check of the port serves both.
        rest.remove_prefix(close + 1);
    } else {
        const std::size_t colon = rest.find(':');
        if (colon == 0 || colon == std::string_view::npos) {
            return false;
        }
        name = rest.substr(0, colon);
        rest.remove_prefix(colon);
    }
    for (char c : name) {
        if (c == '/' || c == '[' || c == ']' || c == '@' || c == ' ' ||
            static_cast<unsigned char>(c) < 0x21) {
            return false;
        }
    }
    if (rest.size() < 2 || rest[0] != ':' || rest.size() > 6) {
        return false;
    }
    rest.remove_prefix(1);
    unsigned value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (rest[0] == '0' || value > 65535) {  // also port 0
        return false;
    }
    // Written last, so a refused entry leaves the caller's strings as they were.
    host.assign(name);
    port.assign(rest);
    return true;
}

// Only stores its settings; nothing is connected before initialise. A null waiter selects the
// system's clock and poll.
Rfc2217Driver::Rfc2217Driver(std::string entry, NoteSink* notes, SocketWaiter* waiter)
    : entry_(std::move(entry)),
      notes_(notes),
      waiter_(waiter != nullptr ? *waiter : system_socket_waiter()) {}

Rfc2217Driver::~Rfc2217Driver() {
    // Closes at once, without sending what is still queued; deinitialise is the orderly end.
    end_connection();
}

// Puts the port's entry before the text, so that notes of several ports can be told apart. Without
// a sink the text is dropped.
void Rfc2217Driver::note(const std::string& text) {
    if (notes_ != nullptr) {
        notes_->note(entry_ + ": " + text);
    }
}

// The way out of a failed initialise: it tells the reason, closes whatever was opened and supplies
// the return value, so a caller can return the call itself.
std::uint16_t Rfc2217Driver::refuse(const std::string& reason) {
    note(reason);
    end_connection();
    return NOT_SERVED;
}

// Once the port is served, the first failure is noted as a device failure and sets fault_; another
// one while fault_ stands adds no note. Before that the reason is noted as it is. Either way the
// connection is closed.
void Rfc2217Driver::fail(const std::string& reason) {
    if (served_) {
        if (!fault_) {
            note("device failed: " + reason);
        }
        fault_ = true;
    } else {
        note(reason);
    }
    end_connection();
}

// Static and with an untyped argument because the cleanup list calls it too. It touches nothing
// but the descriptor, and a second call finds -1 and does nothing.
void Rfc2217Driver::close_connection(void* context) {
    auto* connection = static_cast<Connection*>(context);
    const int fd = connection->fd;
    if (fd >= 0) {
        // Marked as closed before the close, so that a cleanup run between the two steps does not
        // close the same number again.
        connection->fd = -1;
        close(fd);
    }
}

// The descriptor is closed before its cleanup is taken off the list, so an ending signal between
// the two steps still finds the cleanup registered. It can be called with nothing open or
// registered.
void Rfc2217Driver::end_connection() {
    close_connection(&connection_);
    if (cleanup_id_ >= 0) {
        unregister_cleanup(cleanup_id_);
        cleanup_id_ = -1;
    }
}

// Turns the events the session recorded into text and then empties its list. It runs after each
// successful read, so that the list is drained before more input adds to it.
void Rfc2217Driver::take_session_notes() {
    using Kind = Rfc2217Session::NoteKind;
    for (std::size_t i = 0; i < session_.note_count(); ++i) {
        const Rfc2217Session::Note& n = session_.note(i);
        const std::string option = option_text(n.option);
        switch (n.kind) {
            case Kind::refused_ours:
                note(n.value != 0 ? "server refused to send " + option
                                  : "server refused " + option);
                break;
            case Kind::refused_theirs:
                note(n.value != 0 ? "server offered " + option + "; refused"
                                  : "server asked for " + option + "; refused");
                break;
            case Kind::withdrew:
                note("server switched off " + option);
                break;
            case Kind::overlong:
                note("server sent a subnegotiation of " + option + " " + std::to_string(n.value) +
                     " bytes long; ignored");
                break;
            case Kind::malformed:
                note("server sent a malformed subnegotiation of " + option + "; ignored");
                break;
            case Kind::unknown_command:
                note("server sent COM-PORT-OPTION command " + std::to_string(n.value) +
                     "; ignored");
                break;
            case Kind::flow_suspended:
                note("server asked to hold the data (FLOWCONTROL-SUSPEND)");
                break;
            case Kind::flow_resumed:
                note("server let the data go on (FLOWCONTROL-RESUME)");
                break;
        }
    }
    session_.clear_notes();
    // The session's count of lost notes keeps growing, so only the difference is told: 5 lost with
    // 3 already told gives "2 notes left out".
    if (session_.notes_lost() != notes_lost_told_) {
        note("server did more of the above; " +
             std::to_string(session_.notes_lost() - notes_lost_told_) + " notes left out");
        notes_lost_told_ = session_.notes_lost();
    }
}

// False means that the connection is over, with broken_reason_ set; having nothing to read is a
// success. One call takes at most 16 times 4096 bytes, 65536 in all, so that a server that sends
// without pause cannot keep pump from looking at its deadline.
bool Rfc2217Driver::read_waiting() {
    std::uint8_t buffer[4096];
    for (int pass = 0; pass < READS_PER_PASS; ++pass) {
        const ssize_t n = recv(connection_.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            quick_ack(connection_.fd);
            session_.receive(buffer, static_cast<std::size_t>(n));
            take_session_notes();
            // A read that does not fill the buffer has very likely emptied the socket; whatever
            // comes later is found by the next poll.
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

// Hands the kernel as much of the queue as it takes. A full socket buffer is no failure: the rest
// stays queued, the result is true, and pump waits for POLLOUT.
bool Rfc2217Driver::send_waiting() {
    while (session_.output_size() > 0) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
        // SIGPIPE.
        const ssize_t n = send(connection_.fd, session_.output(), session_.output_size(),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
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
        // A send that takes nothing and sets no error is treated as a closed connection.
        const int error = n < 0 ? errno : EPIPE;
        broken_reason_ = error == EPIPE ? std::string("server closed the connection")
                                        : "connection failed: " + error_text(error);
        return false;
    }
    return true;
}

// Works the connection until done() holds, the deadline passes or the connection breaks. done() is
// asked after sending and before waiting, so a condition already met costs no wait. With a
// deadline of now it sends, takes in what has already come and returns timed_out unless done()
// holds; callers use that, with a condition that is never true, to catch up without waiting.
template <typename Done>
Rfc2217Driver::Pump Rfc2217Driver::pump(std::uint64_t deadline_ms, Done done) {
    for (;;) {
        if (session_.overflowed()) {
            broken_reason_ = "server sent more negotiation than it takes answers";
            return Pump::broken;
        }
        if (!send_waiting()) {
            return Pump::broken;
        }
        if (done()) {
            return Pump::done;
        }
        const int timeout = remaining_ms(waiter_.now_ms(), deadline_ms);
        // POLLOUT is asked for only while output is left over: a socket with room counts as
        // writable, and poll would return at once on every round.
        pollfd p{connection_.fd,
                 static_cast<short>(POLLIN | (session_.output_size() > 0 ? POLLOUT : 0)), 0};
        const int n = waiter_.poll(&p, 1, timeout);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            broken_reason_ = "poll failed: " + error_text(errno);
            return Pump::broken;
        }
        if (n > 0) {
            if ((p.revents & POLLNVAL) != 0) {
                broken_reason_ = "connection lost";
                return Pump::broken;
            }
            // A hang-up or an error is read like data, so that the last bytes still reach the
            // session and recv then supplies the reason.
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_waiting()) {
                return Pump::broken;
            }
            if (session_.overflowed()) {
                broken_reason_ = "server sent more negotiation than it takes answers";
                return Pump::broken;
            }
            // Checked only once the port is served; during the negotiation the option is still
            // pending or may be refused, and initialise judges that itself.
            if (served_ && session_.com_port() != Rfc2217Session::Acceptance::accepted) {
                broken_reason_ = "server switched off COM-PORT-OPTION";
                return Pump::broken;
            }
            // What was just read may have made the session queue answers, which go out before the
            // next wait or the return.
            if (!send_waiting()) {
                return Pump::broken;
            }
        }
        // The time was already up before this poll, so it was a last look. done() is asked again
        // because that look may have brought the awaited answer.
        if (timeout == 0) {
            return done() ? Pump::done : Pump::timed_out;
        }
    }
}

// Tries the addresses in turn and keeps the first that accepts in connection_.fd. A failed address
// is noted and the next one tried; the result tells whether one was connected.
bool Rfc2217Driver::connect_to(std::uint64_t deadline_ms) {
    std::string host;
    std::string port;
    // The result is not checked, as initialise has already parsed the same entry with success.
    parse_rfc2217_address(entry_, host, port);
    addrinfo* found = nullptr;
    const int resolved =
        lookup_address(host, port, remaining_ms(waiter_.now_ms(), deadline_ms), &found);
    if (resolved != 0) {
        note("cannot resolve " + host + ": " +
             (resolved == EAI_AGAIN ? std::string("no answer from the resolver in time")
                                    : std::string(gai_strerror(resolved))));
        return false;
    }
    std::size_t count = 0;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        ++count;
    }
    // Each address gets its share of the time left, so that one that never
    // answers does not keep the others from being tried.
    std::size_t index = 0;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next, ++index) {
        const std::string where = address_text(a->ai_addr);
        const std::uint64_t now = waiter_.now_ms();
        if (now >= deadline_ms) {
            note(where + ": not tried, no time left");
            break;
        }
        // With 3000 ms left and three addresses, the first gets 1000 ms; if it is refused at once,
        // the second gets nearly 1500 ms. index is below count inside the loop, so the divisor is
        // at least 1.
        const std::uint64_t share = (deadline_ms - now) / (count - index);
        const std::uint64_t until = now + (share == 0 ? 1 : share);
        // Non-blocking, so that the wait for the connection is the poll below with its bound and
        // not the kernel's own, much longer one.
        const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            note(where + ": " + error_text(errno));
            continue;
        }
        int result = connect(fd, a->ai_addr, a->ai_addrlen);
        int error = result == 0 ? 0 : errno;
        // The attempt goes on in the kernel in both cases, also after an interruption by a signal,
        // so it is waited for and not started again.
        if (result != 0 && (error == EINPROGRESS || error == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            int n = 0;
            for (;;) {
                n = waiter_.poll(&p, 1, remaining_ms(waiter_.now_ms(), until));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                // A poll that ends with nothing before the share is used up is repeated with the
                // time left, since remaining_ms caps a single wait.
                if (n != 0 || waiter_.now_ms() >= until) {
                    break;
                }
            }
            // Being writable only says that the attempt has ended; SO_ERROR tells how, with 0 for
            // success.
            if (n > 0) {
                socklen_t length = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    error = errno;
                }
            } else {
                error = n < 0 ? errno : ETIMEDOUT;
            }
        }
        if (error != 0) {
            note(where + ": " +
                 (error == ETIMEDOUT ? std::string("no answer in time") : error_text(error)));
            close(fd);
            continue;
        }
        // Commands go out byte by byte and each is waited for: no Nagle delay.
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        quick_ack(fd);
        connection_.fd = fd;
        note("connected to " + where);
        break;
    }
    // The loop reads addresses from this list, so it is freed only here, whether or not one of
    // them answered.
    release_address(found);
    return connected();
}

// The first plain data from the server, as an ending for a refusal note: "busy" followed by a line
// end gives ; it said "busy". Trailing line ends and zero bytes are dropped, and without any data
// the result is empty, so it can be appended in either case.
std::string Rfc2217Driver::server_said() const {
    std::size_t size = session_.first_data_size();
    const std::uint8_t* data = session_.first_data();
    while (size > 0 && (data[size - 1] == '\r' || data[size - 1] == '\n' || data[size - 1] == 0)) {
        --size;
    }
    if (size == 0) {
        return {};
    }
    return "; it said \"" + std::string(reinterpret_cast<const char*>(data), size) + "\"";
}

std::uint16_t Rfc2217Driver::initialise(std::uint16_t, std::uint16_t) {
    // A port already in use keeps its connection; calling again only confirms it.
    if (usable()) {
        return FOSSIL_SIGNATURE;
    }
    std::string host;
    std::string port;
    if (!parse_rfc2217_address(entry_, host, port)) {
        return refuse("not an address of the form rfc2217://HOST:PORT");
    }
    // Nothing may be left from an earlier connection. The new session matters most: the wait for a
    // modem report below asks for a count above zero, which must mean a report on this connection.
    served_ = false;
    fault_ = false;
    odd_dtr_answer_noted_ = false;
    notes_lost_told_ = 0;
    session_ = Rfc2217Session();
    // One deadline covers the lookup, the connection, the negotiation and the modem report
    // together, so time spent on one step is missing from the next.
    const std::uint64_t deadline = waiter_.now_ms() + CONNECT_BOUND_MS;
    if (!connect_to(deadline)) {
        return refuse("no connection");
    }
    // Registered before the negotiation, so that a signal during it still closes the connection.
    // The list holds the address of connection_, so the driver must stay in place until
    // end_connection has taken the entry off.
    cleanup_id_ = register_cleanup(&Rfc2217Driver::close_connection, &connection_);
    if (cleanup_id_ < 0) {
        return refuse("cannot be closed on exit (cleanup list full)");
    }
    session_.start();
    Pump result = pump(
        deadline, [this] { return session_.com_port() != Rfc2217Session::Acceptance::pending; });
    if (result == Pump::broken) {
        return refuse(broken_reason_ + " during the negotiation" + server_said());
    }
    if (result == Pump::timed_out) {
        return refuse("server did not answer the negotiation within 3 s");
    }
    if (session_.com_port() != Rfc2217Session::Acceptance::accepted) {
        return refuse("server refused COM-PORT-OPTION");
    }
    // Asked for, not waited for: the server's own first report may never come.
    session_.queue_command(SET_MODEMSTATE_MASK, MODEMSTATE_MASK);
    // The status word is built from the reported modem state, so the port is not served before
    // there is one.
    result = pump(deadline, [this] { return session_.modem_reports() > 0; });
    if (result == Pump::broken) {
        return refuse(broken_reason_ + " before it reported the modem state" + server_said());
    }
    if (result == Pump::timed_out) {
        return refuse("server did not report the modem state within 3 s");
    }
    // Set only now: from here on a failure counts as a device failure, and pump ends the
    // connection if the option is switched off.
    served_ = true;
    note(std::string("served, modem state ") + hex_byte(session_.modem_state()) +
         ((session_.modem_state() & 0x80) != 0 ? ", carrier present" : ", no carrier"));
    return FOSSIL_SIGNATURE;
}

std::uint16_t Rfc2217Driver::status_word() const {
    // AL: the modem state as the server reported it (bit 7 carrier detect),
    // with bit 3 always set; AH: room for output, output empty, data waiting.
    const unsigned modem = 0x08u | (session_.modem_state() & 0xF0u);
    // A modem state of B1h becomes B8h in AL, its low four bits being dropped; with data waiting
    // AH is 61h, and the word is 61B8h. The 60h is fixed, as transmit returns this word only after
    // its byte has left the queue.
    const unsigned line = 0x60u | (session_.data_waiting() > 0 ? 0x01u : 0u);
    return static_cast<std::uint16_t>((line << 8) | modem);
}

// Sends one SET-CONTROL value and waits until some answer to SET-CONTROL has come; what the answer
// says is left to the caller to judge. On false, fail has already told the reason and closed the
// connection, so the caller only has to return.
bool Rfc2217Driver::control(std::uint8_t value, const char* what) {
    // Read before the command is queued. The wait is for the count to change, so an answer with
    // the same value as the one before it is still noticed.
    const std::uint32_t before = session_.control_answers();
    if (!session_.queue_command(SET_CONTROL, value)) {
        fail(session_.com_port() == Rfc2217Session::Acceptance::accepted
                 ? std::string("no room to send ") + what
                 : std::string("server switched off COM-PORT-OPTION"));
        return false;
    }
    const Pump result = pump(waiter_.now_ms() + CONFIRM_BOUND_MS,
                             [&] { return session_.control_answers() != before; });
    if (result == Pump::broken) {
        fail(broken_reason_);
        return false;
    }
    if (result == Pump::timed_out) {
        fail(std::string("server did not confirm ") + what + " within 1 s");
        return false;
    }
    return true;
}

// Sends no line settings to the server: both arguments are ignored and the call amounts to a
// status call.
std::uint16_t Rfc2217Driver::set_line_parameters(std::uint16_t, std::uint8_t) {
    return status(0);
}

void Rfc2217Driver::set_flow_control(std::uint16_t, std::uint8_t mask) {
    if (!usable()) {
        return;
    }
    // Outbound flow control: 1 none, 2 XON/XOFF, 3 RTS/CTS.
    const std::uint8_t value = (mask & 0x02) != 0 ? 3 : ((mask & 0x01) != 0 ? 2 : 1);
    // The higher choice wins: mask 03h gives 3, 01h gives 2, and 00h or F0h gives 1. A different
    // answer is only noted and the port stays in service, unlike a contradicted DTR command.
    if (control(value, value == CONTROL_NO_FLOW_CONTROL ? "flow control off" : "flow control") &&
        session_.control_answer() != value) {
        note("server answered flow control " + std::to_string(value) + " with " +
             std::to_string(session_.control_answer()));
    }
}

// The condition given to pump is never true, so timed_out is the normal outcome here and only
// broken is a failure.
std::uint16_t Rfc2217Driver::status(std::uint16_t) {
    if (!usable()) {
        return 0;
    }
    // What has come since the last call, without waiting.
    if (pump(waiter_.now_ms(), [] { return false; }) == Pump::broken) {
        fail(broken_reason_);
        return 0;
    }
    return status_word();
}

void Rfc2217Driver::set_dtr(std::uint16_t, std::uint8_t on) {
    if (!usable()) {
        return;
    }
    const std::uint8_t value = on != 0 ? CONTROL_DTR_ON : CONTROL_DTR_OFF;
    const std::uint8_t opposite = on != 0 ? CONTROL_DTR_OFF : CONTROL_DTR_ON;
    const char* what = on != 0 ? "DTR on" : "DTR off";
    if (!control(value, what)) {
        return;
    }
    const std::uint8_t answer = session_.control_answer();
    // That an answer came is settled by now; here its value is judged. The state asked for passes
    // silently, the opposite state ends the connection, and any other value is accepted, with one
    // note per connection.
    if (answer == opposite) {
        fail(std::string("server answered ") + what + " with " + (on != 0 ? "DTR off" : "DTR on"));
    } else if (answer != value && !odd_dtr_answer_noted_) {
        // sredird, for one, confirms every SET-CONTROL with its flow-control
        // state: an answer that says nothing about DTR still shows that the
        // command was carried out in turn.
        odd_dtr_answer_noted_ = true;
        note(std::string("server answered ") + what + " with " + std::to_string(answer) +
             ", not with the DTR state; taken as its confirmation");
    }
}

std::uint16_t Rfc2217Driver::transmit(std::uint16_t, std::uint8_t character) {
    if (!usable()) {
        return 0;
    }
    // One bound for the whole call: time spent held back by the server is taken from the time left
    // for sending.
    const std::uint64_t deadline = waiter_.now_ms() + CONFIRM_BOUND_MS;
    // Held while the server says so (what it said last is read first), and
    // while there is no room; then handed to the kernel before the call returns.
    Pump result = pump(waiter_.now_ms(), [] { return false; });
    if (result != Pump::broken) {
        // Two bytes of room are asked for because Telnet sends the data byte FFh doubled, as FFh
        // FFh.
        result = pump(deadline, [this] {
            return !session_.suspended() &&
                   Rfc2217Session::OUTPUT_CAPACITY - session_.output_size() >= 2;
        });
    }
    if (result == Pump::done) {
        // Reached only when the wait above succeeded. After a timeout the character is not queued,
        // and the same result leads to the failure below.
        session_.queue_data(character);
        result = pump(deadline, [this] { return session_.output_size() == 0; });
    }
    if (result == Pump::broken) {
        fail(broken_reason_);
        return 0;
    }
    // The session still knows whether the server asked for a hold, which tells a deliberate pause
    // from a connection that takes no data.
    if (result == Pump::timed_out) {
        fail(session_.suspended() ? "server held the data for over 1 s"
                                  : "server took no data for 1 s");
        return 0;
    }
    return status_word();
}

// Has the server empty its receive buffer, waits for the answer and then drops what the session
// holds. The order matters: dropped before the answer, bytes still on the way would arrive
// afterwards and pass for new input.
void Rfc2217Driver::purge_input(std::uint16_t) {
    if (!usable()) {
        return;
    }
    const std::uint32_t before = session_.purge_answers();
    if (!session_.queue_command(PURGE_DATA, PURGE_RECEIVE)) {
        fail("server switched off COM-PORT-OPTION");
        return;
    }
    const Pump result = pump(waiter_.now_ms() + CONFIRM_BOUND_MS,
                             [&] { return session_.purge_answers() != before; });
    // What came before the server's answer was in its buffer or on the way.
    session_.drop_data();
    if (result == Pump::broken) {
        fail(broken_reason_);
    } else if (result == Pump::timed_out) {
        fail("server did not confirm the purge within 1 s");
    }
}

// The orderly end: queued output is sent within the bound, waiting input is read, the sending side
// is shut and the connection closed. After a fault the sending and reading are left out.
void Rfc2217Driver::deinitialise(std::uint16_t) {
    if (!connected()) {
        return;
    }
    if (!fault_) {
        const Pump result = pump(waiter_.now_ms() + CONFIRM_BOUND_MS,
                                 [this] { return session_.output_size() == 0; });
        if (result != Pump::done) {
            // fail closes the connection itself, so the steps below are not needed.
            fail(result == Pump::broken ? broken_reason_ : "server took no data for 1 s");
            return;
        }
        // Unread input at the close would make it a reset; what is left is read first.
        pump(waiter_.now_ms(), [] { return false; });
        if (connected()) {
            // Ends only the sending direction, after the data the kernel still holds, so the
            // server sees a normal end of the stream.
            shutdown(connection_.fd, SHUT_WR);
        }
    }
    end_connection();
    served_ = false;
}

}  // namespace linegate::linux_platform
