// The driver for a serial port on a terminal server, reached over TCP with the
// Telnet COM Port Control Option (RFC 2217): DTR, carrier detect, flow control
// and purge become commands on one connection, and every wait for the server
// is bounded. The socket is touched only inside the driver calls.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/linux/driver/note_sink.h"
#include "platform/linux/driver/port_driver.h"
#include "platform/linux/driver/waiter.h"
#include "platform/linux/network/rfc2217_session.h"
#include "platform/linux/network/socket_pump.h"

namespace linegate::linux_platform {

class Rfc2217Driver : public PortDriver {
  public:
    // Resolving, connecting and negotiating, up to the first modem state.
    static constexpr int CONNECT_BOUND_MS = 3000;
    // Each later answer of the server, and each wait to hand data over.
    static constexpr int CONFIRM_BOUND_MS = 1000;
    // The modem lines whose changes the server is asked to report: carrier
    // detect, ring, DSR and CTS. Not the delta bits: a mask of FFh would have to
    // go out as a doubled IAC, which sredird 2.2 passes to the modem as a stray
    // byte (F0h) instead of reading it.
    static constexpr std::uint8_t MODEMSTATE_MASK = 0xF0;

    // `entry`: the LINEGATE_PORTS entry, "rfc2217://HOST:PORT". `notes` (may be
    // null) hears what the server said or refused. `waiter` null: the system's.
    Rfc2217Driver(std::string entry, NoteSink* notes, Waiter* waiter = nullptr);
    ~Rfc2217Driver() override;
    Rfc2217Driver(const Rfc2217Driver&) = delete;
    Rfc2217Driver& operator=(const Rfc2217Driver&) = delete;

    std::uint16_t initialise(std::uint16_t port, std::uint16_t bx) override;
    // No line parameters are sent: the server's port keeps its own. Answers the status.
    std::uint16_t set_line_parameters(std::uint16_t port, std::uint8_t parameters) override;
    void set_flow_control(std::uint16_t port, std::uint8_t mask) override;
    std::uint16_t status(std::uint16_t port) override;
    void set_dtr(std::uint16_t port, std::uint8_t on) override;
    std::uint16_t transmit(std::uint16_t port, std::uint8_t character) override;
    void purge_input(std::uint16_t port) override;
    void deinitialise(std::uint16_t port) override;
    bool device_fault(std::uint16_t) override { return fault_; }

    bool connected() const { return connection_.fd >= 0; }
    const std::string& entry() const { return name(); }
    const Rfc2217Session& session() const { return session_; }

  private:
    // The socket and what the way out owes the server, in fixed storage so
    // that a signal's cleanup can set the flow control back and close it.
    struct Connection {
        int fd = -1;
        Waiter* waiter = nullptr;
        // The SET-CONTROL that sets the flow control back as it was found, and
        // whether it is owed (from the change on).
        volatile std::sig_atomic_t restore_owed = 0;
        std::uint8_t restore[COM_PORT_COMMAND_CAPACITY] = {};
        std::size_t restore_size = 0;
        std::uint8_t restore_value = 0;
        // SET-CONTROL answers still to come for commands sent before the restore.
        volatile std::sig_atomic_t answers_due = 0;
        // False while a command may have gone out in part: a restore sent
        // after it would be read as its rest, so none is sent then.
        volatile std::sig_atomic_t stream_whole = 1;
    };
    enum class Restore { not_owed, confirmed, unconfirmed, lost, cut };
    // Sends the restore when one is owed and waits up to CONFIRM_BOUND_MS for
    // its answer. Async-signal-safe with the system's waiter.
    static Restore restore_flow_control(Connection& connection);
    static void close_connection(void* connection);

    // The notes of the connect, told as the driver's own.
    class EntryNotes : public NoteSink {
      public:
        explicit EntryNotes(Rfc2217Driver& driver) : driver_(driver) {}
        void note(std::string_view text) override { driver_.note(std::string(text)); }

      private:
        Rfc2217Driver& driver_;
    };

    using Pump = SocketPump::Result;
    Pump pump(std::uint64_t deadline_ms, const std::function<bool()>& done) {
        const Pump result = pump_.run(deadline_ms, done);
        track_stream();
        return result;
    }
    // Tells the cleanup how many answers are due and whether the stream is whole.
    void track_stream();
    // The restore with its note, on the ways out that can still write one.
    void restore_flow();

    bool connect_to(std::uint64_t deadline_ms);
    // Drops the connection; `reason` becomes the refusal.
    std::uint16_t drop_and_refuse(const std::string& reason);
    // The connection failed or the server stopped answering: during the run
    // the device has failed (the refusal says whether the command may have
    // gone out); the connection is dropped either way.
    void fail(const std::string& reason);
    void take_session_notes();
    void end_connection();
    // A SET-CONTROL command and its answer; false (after `fail`) when none came.
    bool control(std::uint8_t value, const char* what);
    std::uint16_t status_word() const;
    // "; it said \"...\"" with the first data the server sent, or nothing.
    std::string server_said() const;
    bool usable() const { return connected() && !fault_; }

    Waiter& waiter_;
    Rfc2217Session session_;
    Connection connection_;
    int cleanup_id_ = -1;
    bool served_ = false;
    bool fault_ = false;
    bool odd_dtr_answer_noted_ = false;
    // What the server answered to the request for its flow control.
    std::uint8_t flow_found_ = 0;
    std::uint32_t controls_sent_ = 0;
    // A character of the command has been handed to the connection.
    bool data_handed_ = false;
    std::uint32_t notes_lost_told_ = 0;
    std::string connect_failure_;
    SocketPump pump_;
    EntryNotes entry_notes_;
};

}  // namespace linegate::linux_platform
