// What every Linux driver of a port keeps beside the driver calls: the notes
// it tells (each line starting with its name), and why it last refused its
// port or how its device failed, for the reason line on standard error.
#pragma once

#include <cstdint>
#include <string>

#include "modem/fossil_driver.h"
#include "platform/linux/base/note_sink.h"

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

  protected:
    void note(const std::string& text);
    // Keeps `reason` as the refusal, notes it, and answers NOT_SERVED.
    std::uint16_t refuse(const std::string& reason);

    std::string refusal_;

  private:
    std::string name_;
    NoteSink* notes_;
};

}  // namespace linegate::linux_platform
