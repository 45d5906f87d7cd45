#include "modem/fossil_port.h"

namespace linegate {
namespace {

// What carrier_absent answers when the carrier-detect line is low.
constexpr std::int16_t NO_CARRIER = 0x80;

// The line-parameter byte of 00h: bits 7-5 the rate, bits 4-3 the parity,
// bit 2 the stop bits (0: one), bits 1-0 the character size (5 to 8 bits).
struct RateCode {
    std::int32_t baud;
    std::uint8_t code;
};
constexpr RateCode RATE_CODES[] = {
    {300, 0x2},  {600, 0x3},  {1200, 0x4},  {2400, 0x5},
    {4800, 0x6}, {9600, 0x7}, {19200, 0x0}, {38400, 0x1},
};

// The fastest rate of the table that does not exceed `baud` (300 for anything slower).
std::uint8_t rate_code(std::int32_t baud) {
    std::uint8_t code = RATE_CODES[0].code;
    for (const RateCode& rate : RATE_CODES) {
        if (rate.baud <= baud) {
            code = rate.code;
        }
    }
    return code;
}

// Parity 1 is odd, 2 even, anything else none.
std::uint8_t parity_code(std::int16_t parity) {
    switch (parity) {
        case 1:
            return 0x1;
        case 2:
            return 0x3;
        default:
            return 0x0;
    }
}

std::uint8_t line_parameters(std::int16_t data_bits, std::int16_t parity, std::int32_t baud) {
    std::int16_t bits = data_bits;
    if (bits < 5) {
        bits = 5;
    } else if (bits > 8) {
        bits = 8;
    }
    return static_cast<std::uint8_t>((rate_code(baud) << 5) | (parity_code(parity) << 3) |
                                     (bits - 5));
}

}  // namespace

void FossilPort::set_carrier_watch(std::int16_t mode) {
    carrier_watch_ = mode;
}

// Every FOSSIL mode goes through the driver: there is no direct access to a
// UART here, so fossil_mode does not change what open_port does.
void FossilPort::open_port(std::int16_t port, std::int16_t& status, std::int16_t data_bits,
                           std::int16_t parity, std::int32_t baud, std::int16_t flow_control,
                           std::int16_t /*fossil_mode*/) {
    if (port == 0) {
        open_ = false;
        return;
    }
    open_ = true;
    driver_port_ = static_cast<std::uint16_t>(static_cast<std::uint16_t>(port) - 1u);
    const std::uint16_t answer = driver_.initialise(driver_port_, 0);
    note_fault();
    status = static_cast<std::int16_t>(answer);
    if (answer != FOSSIL_SIGNATURE) {
        return;
    }
    // No run of the program gets here (it opens with baud 0 and keeps the port's
    // rate); the encoding stays because open_port defines it for a nonzero baud.
    if (baud != 0) {
        driver_.set_line_parameters(driver_port_, line_parameters(data_bits, parity, baud));
        note_fault();
    }
    // The flow-control mask of 0Fh (FLOW_XON_XOFF_TRANSMIT, FLOW_RTS_CTS,
    // FLOW_XON_XOFF_RECEIVE); flow control 0 is 00h, no flow control at all.
    driver_.set_flow_control(driver_port_, static_cast<std::uint8_t>(flow_control & 0xFF));
    note_fault();
}

std::int16_t FossilPort::carrier_absent() {
    if (!open_) {
        return 0;
    }
    const std::uint16_t status = driver_.status(driver_port_);
    note_fault();
    return (status & CARRIER_DETECT) != 0 ? 0 : NO_CARRIER;
}

void FossilPort::set_dtr(std::int16_t on) {
    driver_.set_dtr(driver_port_, static_cast<std::uint8_t>(on & 0xFF));
    note_fault();
}

// Each character is framed by two status calls. Mode 0 sends it whatever the
// carrier; mode 1 withholds it while the carrier is absent and goes on with
// the next; any other mode withholds it too and ends the send once the
// carrier is found absent before or after the character (the host's user
// event that goes with that has no handler in this program). A device that
// has failed ends the send: nothing more can go out through it. The text is
// one command to the modem: the driver is told where it begins and ends.
void FossilPort::send_text(Text text) {
    if (!open_) {
        return;
    }
    struct Command {
        FossilDriver& driver;
        explicit Command(FossilDriver& d) : driver(d) { driver.begin_command(); }
        ~Command() { driver.end_command(); }
        Command(const Command&) = delete;
        Command& operator=(const Command&) = delete;
    } command(driver_);
    for (std::uint16_t i = 0; i < text.length() && !fault_; ++i) {
        const bool carrier_before = (driver_.status(driver_port_) & CARRIER_DETECT) != 0;
        note_fault();
        if (carrier_watch_ == 0 || carrier_before) {
            driver_.transmit(driver_port_, text.at(i));
            note_fault();
        }
        const bool carrier_after = (driver_.status(driver_port_) & CARRIER_DETECT) != 0;
        note_fault();
        if (carrier_watch_ != 0 && carrier_watch_ != 1 && !(carrier_before && carrier_after)) {
            return;
        }
    }
}

void FossilPort::purge_input() {
    driver_.purge_input(driver_port_);
    note_fault();
}

void FossilPort::close_port() {
    driver_.deinitialise(driver_port_);
    note_fault();
}

void FossilPort::note_fault() {
    if (driver_.device_fault(driver_port_)) {
        fault_ = true;
    }
}

}  // namespace linegate
