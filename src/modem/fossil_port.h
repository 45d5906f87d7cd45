// One serial port driven through the driver: the driver port, the open flag
// and the carrier-watch mode, with the operations the hook sequence needs.
#pragma once

#include <cstdint>

#include "console/text.h"
#include "modem/fossil_driver.h"

namespace linegate {

class FossilPort {
  public:
    explicit FossilPort(FossilDriver& driver) : driver_(driver) {}

    // 0: sending ignores the carrier; 1: a character is withheld while the carrier is
    // absent; 2: sending stops at the first character that finds no carrier.
    void set_carrier_watch(std::int16_t mode);
    void open_port(std::int16_t port, std::int16_t& status, std::int16_t data_bits,
                   std::int16_t parity, std::int32_t baud, std::int16_t flow_control,
                   std::int16_t fossil_mode);
    // 80h when carrier detect is low (no call in progress), else 0.
    std::int16_t carrier_absent();
    void set_dtr(std::int16_t on);
    void send_text(Text text);
    void purge_input();
    void close_port();

    // True once the driver reported that the device failed while this port used it.
    bool device_fault() const { return fault_; }
    // The carrier watch set last. Only the hook sequence's tests read it: what
    // the watch does shows only when carrier drops during a send, so that
    // the sequence sets it where it must is seen here.
    std::int16_t carrier_watch() const { return carrier_watch_; }

  private:
    void note_fault();

    FossilDriver& driver_;
    std::uint16_t driver_port_ = 0;
    bool open_ = true;
    std::int16_t carrier_watch_ = 2;
    bool fault_ = false;
};

}  // namespace linegate
