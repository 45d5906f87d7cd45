// What every Linux driver of a port keeps beside the driver calls: the notes
// it tells (each line starting with its name), and why it last refused its
// port or how its device failed, for the reason line on standard error; and
// what the modem answered to the command, taken just before the purge.
//
// What a driver that changes something outside the process (a device's
// settings, a lock file, a connection) must do so that it is put back on
// every way out, an ending signal and the fatal report included:
// - keep everything the restore needs in fixed storage of its own (a struct
//   member, no container that allocates), and make the restore a static
//   function of that storage that only makes async-signal-safe calls: it may
//   run from a signal handler (process/cleanup.h);
// - register it with register_cleanup as soon as there is something to put
//   back, with the ending signals held (SignalGuard,
//   process/ending_signals.h) from the first change until the entry exists,
//   and refuse the port if the list is full;
// - at its own close, hold the ending signals, run the restore itself and
//   unregister_cleanup the entry, so that it runs once.
// SerialDriver::restore (serial/) and Rfc2217Driver::close_connection
// (network/) are the two that do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "modem/fossil_driver.h"
#include "platform/linux/driver/note_sink.h"

namespace linegate::linux_platform {

class PortDriver : public FossilDriver {
  public:
    // What initialise answers for a port that is not served.
    static constexpr std::uint16_t NOT_SERVED = 0;

    // `name` starts each note ("<name>: ..."). `notes` (may be null) hears them.
    PortDriver(std::string name, NoteSink* notes);

    const std::string& name() const { return name_; }
    // Why the port was last refused, or how its device failed; empty while
    // neither happened. Every driver keeps it: it is the reason on standard
    // error. Mostly the text of the note that told it; where the notes tell
    // the steps (each address tried), it says the outcome in short.
    const std::string& refusal() const { return refusal_; }

    // What the modem sent between the command's first character and the
    // purge, as the purge took it.
    struct Answer {
        bool taken = false;       // the purge came after a command
        std::string command;      // the command as sent, without its line end ("ATH1")
        std::string bytes;        // at most ANSWER_LIMIT bytes of the answer
        std::size_t dropped = 0;  // bytes past ANSWER_LIMIT, not kept
    };
    static constexpr std::size_t ANSWER_LIMIT = 512;
    const Answer& answer() const { return answer_; }
    // DSR was low when the port was initialised.
    bool dsr_was_low() const { return dsr_low_; }
    // What the driver could not see when it looked for other users of the
    // port it went on to use (and so would not have refused it for); empty
    // when it saw all, or when it refused the port.
    const std::string& blind_spot() const { return blind_spot_; }

  protected:
    void note(const std::string& text);
    // Keeps `reason` as the refusal (empty: none), without a note.
    void set_refusal(std::string reason);
    // Keeps `reason` as the refusal, notes it, and answers NOT_SERVED; what
    // the look for other users could not see is dropped.
    std::uint16_t refuse(const std::string& reason);

    // A character of the command went out (transmit calls this).
    void command_sent(std::uint8_t character);
    // True before the command's first character has gone out.
    bool command_pending() const { return command_.empty(); }
    // The purge found `bytes` of the answer waiting (and `dropped` more that
    // did not fit): kept for the end of the run, and noted.
    void answer_taken(std::string_view bytes, std::size_t dropped);
    // DSR was low at initialise: noted, and kept for the reason line.
    void dsr_low();
    // Keeps what the look for other users could not see, for standard error.
    void partly_blind(std::string what) { blind_spot_ = std::move(what); }

  private:
    std::string refusal_;
    std::string command_;  // every character transmitted, at most COMMAND_LIMIT
    static constexpr std::size_t COMMAND_LIMIT = 64;
    Answer answer_;
    bool dsr_low_ = false;
    std::string blind_spot_;
    std::string name_;
    NoteSink* notes_;
};

}  // namespace linegate::linux_platform
