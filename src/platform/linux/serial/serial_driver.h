// The driver for one serial device through termios and the modem-line
// ioctls: it serves the port only when the device is a free terminal with
// modem lines, runs the line raw for the session, and restores the settings
// (with HUPCL left cleared, so no close ever drops DTR) on every way out.
// Every wait on the device has a bound, and the close never waits for output
// the device did not send.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/driver/note_sink.h"
#include "platform/linux/driver/port_driver.h"
#include "platform/linux/driver/waiter.h"
#include "platform/linux/serial/device_holders.h"
#include "platform/linux/serial/open_watch.h"
#include "platform/linux/serial/uucp_lock.h"

namespace linegate::linux_platform {

// The session's line settings made from those found: raw (no output
// processing, no echo, no canonical input, no signal characters), CLOCAL and
// CREAD set, HUPCL cleared; rate, character size, parity, stop bits and flow
// control as found.
termios session_settings(const termios& found);
// What the port gets back at the end: the settings found, HUPCL cleared.
termios restored_settings(const termios& found);
// Flow control from a 0Fh mask: bit 0 XON/XOFF on output (IXON), bit 1
// RTS/CTS (CRTSCTS), bit 3 XON/XOFF on input (IXOFF); 00h switches all off.
void apply_flow_control(termios& settings, std::uint8_t mask);
// The 03h status word (its bits are named in fossil_driver.h): room to send is
// always set, since a transmit waits (within its bound) until there is room.
std::uint16_t status_word(int modem_lines, int output_queued, int input_waiting, bool overrun);
// Takes flock(LOCK_EX | LOCK_NB) on an open device; false when another open
// file holds it (or flock fails otherwise).
bool take_exclusive_flock(int fd);
// The reason told when the device fails during `operation` for `why`. Once a
// character of the command has been handed to the device (`command_sent`),
// the modem may have received the command, and the reason says so.
std::string device_failure(const char* operation, const std::string& why, bool command_sent);

class SerialDriver : public PortDriver {
  public:
    // How long a character may wait for room in the device's output, and how
    // long the close waits for the output to go out; a device that takes
    // longer has failed.
    static constexpr int TRANSMIT_BOUND_MS = 500;
    static constexpr int DRAIN_BOUND_MS = 1000;
    // How often the close looks at the output queue meanwhile.
    static constexpr int DRAIN_LOOK_MS = 10;
    // At an end that does not come through the close (an ending signal, the
    // fatal report), the output gets this long to go out: the last characters
    // of a command handed over just before an ending signal was let in still
    // reach the modem.
    static constexpr int END_DRAIN_BOUND_MS = 250;

    // `notes` (may be null) hears why the device is not served and how it
    // fails. `waiter` (null: the system's) is the clock and poll of its waits.
    SerialDriver(std::string device_path, std::vector<std::string> lock_directories,
                 NoteSink* notes, Waiter* waiter = nullptr);
    ~SerialDriver() override;
    SerialDriver(const SerialDriver&) = delete;
    SerialDriver& operator=(const SerialDriver&) = delete;

    // The port arguments are not looked at: this driver serves one device.
    std::uint16_t initialise(std::uint16_t port, std::uint16_t bx) override;
    std::uint16_t set_line_parameters(std::uint16_t port, std::uint8_t parameters) override;
    void set_flow_control(std::uint16_t port, std::uint8_t mask) override;
    std::uint16_t status(std::uint16_t port) override;
    void set_dtr(std::uint16_t port, std::uint8_t on) override;
    std::uint16_t transmit(std::uint16_t port, std::uint8_t character) override;
    void purge_input(std::uint16_t port) override;
    void deinitialise(std::uint16_t port) override;
    bool device_fault(std::uint16_t) override { return fault_; }

    bool in_use() const { return session_.fd >= 0; }
    const std::string& device_path() const { return path_; }

  private:
    // Everything the restore needs, in fixed storage so that it can run from a
    // signal handler.
    struct Session {
        int fd = -1;
        termios found{};
        bool exclusive = false;  // TIOCEXCL set, cleared before the close
        UucpLock* lock = nullptr;
        Waiter* waiter = nullptr;
        // The close waits or has waited for the output, or the device has
        // failed: the restore does not wait for it.
        bool output_settled = false;
    };
    static void restore(void* session);

    // The device opened for a session, not yet in it.
    struct Opened {
        int fd = -1;
        termios found{};
        int lines = 0;
        bool exclusive = false;  // TIOCEXCL set by us
    };
    // The steps of initialise. Each answers false with `reason` set when the
    // device is not served; open_device leaves nothing open then.
    bool find_live_lock(const char* real, std::string* reason);
    // This process, and its ancestors when it holds the device through a
    // descriptor it inherited: the processes whose hold is not another use.
    void choose_passed_over();
    // When the holder check runs: before the open, once the locks and
    // TIOCEXCL are taken, and just before the command's first character.
    enum class Look { before_open, after_locks, before_command };
    // Another process uses the device (has it open, or, at the first look,
    // has it as its controlling terminal); those passed over are not counted.
    bool find_other_holder(std::string* reason, Look look = Look::before_open);
    // The trace hears what the first look passed over and how many processes
    // it could not look into; what it could not see is kept for the end.
    void note_first_look(const HolderScan& scan);
    // Sets the watch for opens of the device's node `real`, before the first
    // look, so that an open after it is told.
    void watch_for_openers(const char* real);
    // The later looks: another process opened the device since the first
    // look and holds it. /proc is looked through only when the watch saw an
    // open besides this process's own, or when there is no watch.
    bool opened_meanwhile(std::string* reason, Look look);
    bool open_device(const char* real, Opened* device, std::string* reason);
    bool take_exclusive_use(int fd);
    bool take_locks(std::string* reason);
    // Lets go of the opened device and refuses it.
    std::uint16_t give_up(const Opened& device, const std::string& reason);
    // Sets the line raw and reports it served.
    std::uint16_t start_session(const Opened& device);

    // A call on the device failed with `error`; the errors of a device that is
    // gone (or any error of a write, when `always`) make it a fault.
    void failed(const char* operation, int error, bool always = false);
    // The device has failed during `operation` for `why`: the first failure
    // is the one told.
    void fault(const char* operation, const std::string& why);
    // Waits, until DRAIN_BOUND_MS have passed, for the output to go out.
    void drain();
    void end_session();
    std::uint16_t current_status();
    // Bytes in the input queue now.
    int input_waiting();
    // Reads what the modem sent since the command's first character, without
    // waiting, and keeps it as the answer (answer_taken).
    void take_answer();

    std::string path_;
    std::vector<std::string> lock_directories_;
    Waiter& waiter_;
    std::unique_ptr<UucpLock> lock_;
    dev_t device_ = 0;                // the device's number, once known
    std::vector<pid_t> passed_over_;  // see choose_passed_over
    std::vector<pid_t> ancestors_;    // parent first
    bool inherited_ = false;          // this process held the device before it opened it
    HolderPass pass_;                 // the first look's pass over /proc, before the open
    OpenWatch watch_;                 // the device's node, from the first look to the command
    int opens_accounted_ = 0;         // the opens of the node the looks have accounted for
    bool rescan_needed_ = false;      // the node was opened during the first look
    Session session_;
    int cleanup_id_ = -1;
    bool fault_ = false;
    long overruns_seen_ = -1;
    int input_before_command_ = 0;  // input queued when the command's first character went out
};

}  // namespace linegate::linux_platform
