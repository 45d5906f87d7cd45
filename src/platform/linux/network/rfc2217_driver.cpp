#include "platform/linux/network/rfc2217_driver.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "modem/fossil_driver.h"
#include "platform/linux/network/rfc2217_address.h"
#include "platform/linux/network/tcp_connect.h"
#include "platform/linux/process/cleanup.h"
#include "platform/linux/process/ending_signals.h"
#include "platform/linux/process/number_text.h"

namespace linegate::linux_platform {
namespace {

using namespace telnet;

std::string hex_byte(unsigned value) {
    return hex_text(value & 0xFFu, 2) + "h";
}

std::string flow_text(std::uint8_t value) {
    switch (value) {
        case CONTROL_NO_FLOW_CONTROL:
            return "1 (none)";
        case CONTROL_XON_XOFF:
            return "2 (XON/XOFF)";
        case CONTROL_HARDWARE_FLOW_CONTROL:
            return "3 (RTS/CTS)";
        case CONTROL_DCD_FLOW_CONTROL:
            return "17 (DCD)";
        case CONTROL_DSR_FLOW_CONTROL:
            return "19 (DSR)";
        default:
            return std::to_string(value);
    }
}

// Made when needed, not as statics: a static string's construction could throw
// before main.
std::string connect_bound() {
    return bound_text(Rfc2217Driver::CONNECT_BOUND_MS);
}
std::string confirm_bound() {
    return bound_text(Rfc2217Driver::CONFIRM_BOUND_MS);
}

std::string option_text(std::uint8_t option) {
    const char* name = telnet_option_name(option);
    return name != nullptr ? std::string(name) : "option " + std::to_string(option);
}

}  // namespace

Rfc2217Driver::Rfc2217Driver(std::string entry, NoteSink* notes, Waiter* waiter)
    : PortDriver(std::move(entry), notes),
      waiter_(waiter != nullptr ? *waiter : system_waiter()),
      pump_(connection_.fd, session_, waiter_, served_, [this] { take_session_notes(); }),
      entry_notes_(*this) {
    connection_.waiter = &waiter_;
}

Rfc2217Driver::~Rfc2217Driver() {
    // Closes at once, without sending what is still queued; deinitialise is the orderly end.
    end_connection();
}

std::uint16_t Rfc2217Driver::drop_and_refuse(const std::string& reason) {
    end_connection();
    return refuse(reason);
}

void Rfc2217Driver::fail(const std::string& reason) {
    restore_flow();
    if (served_) {
        if (!fault_) {
            note("device failed: " + reason);
            // Bytes handed to the connection may still reach the modem: a
            // server that stalls and recovers, or dies with them in its
            // buffers, can deliver them after the program has given up.
            set_refusal(data_handed_ ? "connection lost after the command was sent (" + reason +
                                           "); the modem may have received it"
                                     : "device failed: " + reason);
        }
        fault_ = true;
    } else {
        set_refusal(reason);
        note(reason);
    }
    end_connection();
}

// Only system calls that are async-signal-safe, the scanner and the waiter:
// this runs from the cleanup list, in a signal handler too.
Rfc2217Driver::Restore Rfc2217Driver::restore_flow_control(Connection& connection) {
    const int fd = connection.fd;
    if (fd < 0 || connection.restore_owed == 0) {
        return Restore::not_owed;
    }
    connection.restore_owed = 0;
    if (connection.stream_whole == 0) {
        return Restore::cut;
    }
    Waiter& waiter = *connection.waiter;
    const std::uint64_t deadline = waiter.now_ms() + CONFIRM_BOUND_MS;
    // One wait for the socket, false once the deadline has passed.
    auto wait_for = [&](short events) {
        pollfd p{fd, events, 0};
        const int timeout = remaining_ms(waiter.now_ms(), deadline);
        return waiter.poll(&p, 1, timeout) != 0 || timeout > 0;
    };
    std::size_t sent = 0;
    while (sent < connection.restore_size) {
        const ssize_t n = send(fd, connection.restore + sent, connection.restore_size - sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return Restore::lost;
        } else if (!wait_for(POLLOUT)) {
            return Restore::unconfirmed;
        }
    }
    // The answer: the one after those still due for earlier commands, or the
    // first that carries the setting itself (a command that was never
    // confirmed may never be answered).
    const std::uint8_t value = connection.restore_value;
    const auto wanted = static_cast<std::uint32_t>(connection.answers_due) + 1;
    ControlAnswerScanner scanner;
    std::uint8_t buffer[512];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            quick_ack(fd);
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint32_t before = scanner.answers();
                scanner.receive(buffer + i, 1);
                if (scanner.answers() != before &&
                    (scanner.answers() >= wanted || scanner.last_answer() == value)) {
                    return Restore::confirmed;
                }
            }
            if (waiter.now_ms() >= deadline) {
                return Restore::unconfirmed;  // a stream that never pauses
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return Restore::lost;  // closed, or failed
        } else if (!wait_for(POLLIN)) {
            return Restore::unconfirmed;
        }
    }
}

void Rfc2217Driver::close_connection(void* context) {
    auto* connection = static_cast<Connection*>(context);
    const int saved_errno = errno;  // for the code a signal interrupted
    restore_flow_control(*connection);
    const int fd = connection->fd;
    if (fd >= 0) {
        connection->fd = -1;
        close(fd);
    }
    errno = saved_errno;
}

void Rfc2217Driver::end_connection() {
    // No signal may run the cleanup while it runs here.
    SignalGuard held;
    close_connection(&connection_);
    if (cleanup_id_ >= 0) {
        unregister_cleanup(cleanup_id_);
        cleanup_id_ = -1;
    }
}

void Rfc2217Driver::track_stream() {
    connection_.answers_due =
        static_cast<std::sig_atomic_t>(controls_sent_ - session_.control_answers());
    connection_.stream_whole = session_.output_cut() ? 0 : 1;
}

void Rfc2217Driver::restore_flow() {
    if (connection_.restore_owed == 0 || !connected()) {
        return;
    }
    SignalGuard held;
    const std::string setting = flow_text(flow_found_);
    switch (restore_flow_control(connection_)) {
        case Restore::not_owed:
            break;
        case Restore::confirmed:
            note("flow control set back to " + setting);
            break;
        case Restore::unconfirmed:
            note("server did not confirm within " + confirm_bound() + " that its flow control is " +
                 setting + " again");
            break;
        case Restore::lost:
            note("flow control not set back to " + setting + ": the connection is lost");
            break;
        case Restore::cut:
            note("flow control not set back to " + setting +
                 ": a command may have gone out in part");
            break;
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

bool Rfc2217Driver::connect_to(std::uint64_t deadline_ms) {
    std::string host;
    std::string port;
    parse_rfc2217_address(name(), host, port);
    connection_.fd = tcp_connect(host, port, deadline_ms, waiter_, entry_notes_, connect_failure_);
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
    if (usable()) {
        return FOSSIL_SIGNATURE;
    }
    std::string host;
    std::string port;
    if (!parse_rfc2217_address(name(), host, port)) {
        return drop_and_refuse("not an address of the form rfc2217://HOST:PORT");
    }
    served_ = false;
    fault_ = false;
    data_handed_ = false;
    set_refusal("");
    odd_dtr_answer_noted_ = false;
    flow_found_ = 0;
    controls_sent_ = 0;
    connection_.restore_owed = 0;
    connection_.answers_due = 0;
    connection_.stream_whole = 1;
    notes_lost_told_ = 0;
    session_ = Rfc2217Session();
    const std::uint64_t deadline = waiter_.now_ms() + CONNECT_BOUND_MS;
    if (!connect_to(deadline)) {
        // The trace has each address's failure; the reason line says it in short.
        end_connection();
        set_refusal(connect_failure_);
        note("no connection");
        return NOT_SERVED;
    }
    cleanup_id_ = register_cleanup(&Rfc2217Driver::close_connection, &connection_);
    if (cleanup_id_ < 0) {
        return drop_and_refuse("cannot be closed on exit (cleanup list full)");
    }
    session_.start();
    Pump result = pump(
        deadline, [this] { return session_.com_port() != Rfc2217Session::Acceptance::pending; });
    if (result == Pump::broken) {
        return drop_and_refuse(pump_.broken_reason() + " during the negotiation" + server_said());
    }
    if (result == Pump::timed_out) {
        return drop_and_refuse("server did not answer the negotiation within " + connect_bound());
    }
    if (session_.com_port() != Rfc2217Session::Acceptance::accepted) {
        return drop_and_refuse("server refused COM-PORT-OPTION");
    }
    // Asked for, not waited for: the server's own first report may never come.
    session_.queue_command(SET_MODEMSTATE_MASK, MODEMSTATE_MASK);
    result = pump(deadline, [this] { return session_.modem_reports() > 0; });
    if (result == Pump::broken) {
        return drop_and_refuse(pump_.broken_reason() + " before it reported the modem state" +
                               server_said());
    }
    if (result == Pump::timed_out) {
        return drop_and_refuse("server did not report the modem state within " + connect_bound());
    }
    // The flow control as found, so that it can be set back on every way out;
    // without it nothing is changed.
    const std::uint32_t before = session_.control_answers();
    ++controls_sent_;
    session_.queue_command(SET_CONTROL, CONTROL_REQUEST_FLOW_CONTROL);
    result = pump(waiter_.now_ms() + CONFIRM_BOUND_MS,
                  [&] { return session_.control_answers() != before; });
    if (result == Pump::broken) {
        return drop_and_refuse(pump_.broken_reason() + " before it told its flow control" +
                               server_said());
    }
    if (result == Pump::timed_out) {
        return drop_and_refuse("server did not answer the request for its flow control within " +
                               confirm_bound());
    }
    flow_found_ = session_.control_answer();
    if (!is_outbound_flow_control(flow_found_)) {
        return drop_and_refuse("server answered the request for its flow control with " +
                               std::to_string(flow_found_) + ", which is no flow control");
    }
    connection_.restore_value = flow_found_;
    connection_.restore_size =
        encode_com_port_command(SET_CONTROL, flow_found_, connection_.restore);
    served_ = true;
    note(std::string("served, modem state ") + hex_byte(session_.modem_state()) +
         ((session_.modem_state() & CARRIER_DETECT) != 0 ? ", carrier present" : ", no carrier") +
         ", flow control " + flow_text(flow_found_));
    if ((session_.modem_state() & MODEMSTATE_DSR) == 0) {
        dsr_low();
    }
    return FOSSIL_SIGNATURE;
}

std::uint16_t Rfc2217Driver::status_word() const {
    // AL: the lines of the modem state as the server reported it (RFC 2217
    // puts carrier detect, ring, DSR and CTS in bits 7-4, where the status word
    // has them), with bit 3 always set; AH: room for output, output empty
    // (each character was handed over before transmit returned), data waiting.
    const unsigned modem = STATUS_ALWAYS_SET | (session_.modem_state() & MODEMSTATE_MASK);
    const unsigned line = STATUS_OUTPUT_ROOM | STATUS_OUTPUT_EMPTY |
                          (session_.data_waiting() > 0 ? STATUS_INPUT_WAITING : 0u);
    return static_cast<std::uint16_t>(line | modem);
}

bool Rfc2217Driver::control(std::uint8_t value, const char* what) {
    const std::uint32_t before = session_.control_answers();
    // Counted before it is queued: a cleanup that comes meanwhile waits for one
    // answer too many rather than one too few.
    ++controls_sent_;
    track_stream();
    if (!session_.queue_command(SET_CONTROL, value)) {
        --controls_sent_;
        track_stream();
        fail(session_.com_port() == Rfc2217Session::Acceptance::accepted
                 ? std::string("no room to send ") + what
                 : std::string("server switched off COM-PORT-OPTION"));
        return false;
    }
    const Pump result = pump(waiter_.now_ms() + CONFIRM_BOUND_MS,
                             [&] { return session_.control_answers() != before; });
    if (result == Pump::broken) {
        fail(pump_.broken_reason());
        return false;
    }
    if (result == Pump::timed_out) {
        fail(std::string("server did not confirm ") + what + " within " + confirm_bound());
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
    // RFC 2217 has one outbound setting: RTS/CTS wins over XON/XOFF.
    const std::uint8_t value = (mask & FLOW_RTS_CTS) != 0 ? CONTROL_HARDWARE_FLOW_CONTROL
                               : (mask & FLOW_XON_XOFF_TRANSMIT) != 0 ? CONTROL_XON_XOFF
                                                                      : CONTROL_NO_FLOW_CONTROL;
    // Owed from here on, whether or not the change is confirmed.
    connection_.restore_owed = 1;
    if (control(value, value == CONTROL_NO_FLOW_CONTROL ? "flow control off" : "flow control") &&
        session_.control_answer() != value) {
        note("server answered flow control " + std::to_string(value) + " with " +
             std::to_string(session_.control_answer()));
    }
}

std::uint16_t Rfc2217Driver::status(std::uint16_t) {
    if (!usable()) {
        return 0;
    }
    // What has come since the last call, without waiting.
    if (pump(waiter_.now_ms(), [] { return false; }) == Pump::broken) {
        fail(pump_.broken_reason());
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
    const std::uint64_t deadline = waiter_.now_ms() + CONFIRM_BOUND_MS;
    // Held while the server says so (what it said last is read first), and
    // while there is no room; then handed to the kernel before the call returns.
    Pump result = pump(waiter_.now_ms(), [] { return false; });
    if (result != Pump::broken) {
        result = pump(deadline, [this] {
            return !session_.suspended() &&
                   Rfc2217Session::OUTPUT_CAPACITY - session_.output_size() >= 2;
        });
    }
    if (result == Pump::done) {
        if (command_pending()) {
            // The modem's answer is what comes from here on.
            session_.start_answer();
        }
        session_.queue_data(character);
        data_handed_ = true;
        result = pump(deadline, [this] { return session_.output_size() == 0; });
    }
    if (result == Pump::broken) {
        fail(pump_.broken_reason());
        return 0;
    }
    if (result == Pump::timed_out) {
        fail(session_.suspended() ? "server held the data for over " + confirm_bound()
                                  : "server took no data for " + confirm_bound());
        return 0;
    }
    command_sent(character);
    return status_word();
}

void Rfc2217Driver::purge_input(std::uint16_t) {
    if (!usable()) {
        return;
    }
    // The modem's answer is what the server has sent by now: read without
    // waiting, and taken before the purge discards it.
    if (pump(waiter_.now_ms(), [] { return false; }) == Pump::broken) {
        fail(pump_.broken_reason());
        return;
    }
    answer_taken(
        std::string_view(reinterpret_cast<const char*>(session_.answer()), session_.answer_size()),
        session_.answer_dropped());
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
        fail(pump_.broken_reason());
    } else if (result == Pump::timed_out) {
        fail("server did not confirm the purge within " + confirm_bound());
    }
}

void Rfc2217Driver::deinitialise(std::uint16_t) {
    if (!connected()) {
        return;
    }
    if (!fault_) {
        const Pump result = pump(waiter_.now_ms() + CONFIRM_BOUND_MS,
                                 [this] { return session_.output_size() == 0; });
        if (result != Pump::done) {
            fail(result == Pump::broken ? pump_.broken_reason()
                                        : "server took no data for " + confirm_bound());
            return;
        }
        restore_flow();
        // Unread input at the close would make it a reset; what is left is read first.
        pump(waiter_.now_ms(), [] { return false; });
        if (connected()) {
            shutdown(connection_.fd, SHUT_WR);
        }
    }
    end_connection();
    served_ = false;
}

}  // namespace linegate::linux_platform
