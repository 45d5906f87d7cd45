// The driver the program talks to: it routes each driver port (DX) to the
// device or simulated modem that serves it, as LINEGATE_PORTS lists them, and
// answers "not served" for the rest.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modem/fossil_driver.h"
#include "platform/linux/note_sink.h"
#include "platform/linux/serial_driver.h"
#include "platform/linux/simulated_modem.h"

namespace linegate::linux_platform {

class PortDirectory : public FossilDriver, private NoteSink {
  public:
    // `ports`: a colon-separated list whose entry k serves driver port k: a
    // device path, "simulated" (an idle modem) or "simulated-carrier" (a modem
    // with a call in progress); an empty entry serves nothing. nullptr: driver
    // port k is /dev/ttyS<k>. `lock_directories`: where UUCP lock files live.
    PortDirectory(const char* ports, std::vector<std::string> lock_directories);

    // Where notes go (the trace); nullptr drops them.
    void set_notes(NoteSink* notes) { notes_ = notes; }

    std::uint16_t initialise(std::uint16_t port, std::uint16_t bx) override;
    std::uint16_t set_line_parameters(std::uint16_t port, std::uint8_t parameters) override;
    void set_flow_control(std::uint16_t port, std::uint8_t mask) override;
    std::uint16_t status(std::uint16_t port) override;
    void set_dtr(std::uint16_t port, std::uint8_t on) override;
    std::uint16_t transmit(std::uint16_t port, std::uint8_t character) override;
    void purge_input(std::uint16_t port) override;
    void deinitialise(std::uint16_t port) override;
    bool device_fault(std::uint16_t port) override;

    // The simulated modem behind a driver port, or nullptr when it has none.
    SimulatedModem* simulated_modem(std::uint16_t port);
    // The serial device behind a driver port, or nullptr when it has none.
    SerialDriver* serial_device(std::uint16_t port);

  private:
    struct Entry {
        std::unique_ptr<SerialDriver> serial;
        std::unique_ptr<SimulatedModem> simulated;
        FossilDriver* driver() const {
            return serial ? static_cast<FossilDriver*>(serial.get()) : simulated.get();
        }
    };

    void note(std::string_view text) override;
    // The driver serving `port`, or nullptr.
    FossilDriver* find(std::uint16_t port);

    bool listed_;
    std::size_t listed_count_ = 0;
    std::vector<std::string> lock_directories_;
    std::map<std::uint16_t, Entry> entries_;
    NoteSink* notes_ = nullptr;
};

}  // namespace linegate::linux_platform
