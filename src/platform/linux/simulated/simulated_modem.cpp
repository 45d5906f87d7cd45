#include "platform/linux/simulated/simulated_modem.h"

#include <utility>

#include "app/upper_case.h"
#include "modem/fossil_driver.h"

namespace linegate::linux_platform {
namespace {

constexpr std::uint8_t CR = 13;
constexpr std::uint8_t LF = 10;
constexpr std::size_t MAX_LINE = 64;

}  // namespace

SimulatedModem::SimulatedModem(bool call_in_progress, std::string label, NoteSink* notes)
    : PortDriver(std::move(label), notes),
      carrier_(call_in_progress),
      off_hook_(call_in_progress) {}

// Like a serial port being opened, initialising raises DTR.
std::uint16_t SimulatedModem::initialise(std::uint16_t, std::uint16_t) {
    initialised_ = true;
    dtr_ = true;
    return FOSSIL_SIGNATURE;
}

// The program never calls it (it keeps the rate); the byte is kept for tests to read.
std::uint16_t SimulatedModem::set_line_parameters(std::uint16_t port, std::uint8_t parameters) {
    line_parameters_ = parameters;
    return status(port);
}

void SimulatedModem::set_flow_control(std::uint16_t, std::uint8_t mask) {
    flow_control_ = mask;
}

// Output goes out at once, so the output buffer is always empty.
std::uint16_t SimulatedModem::status(std::uint16_t) {
    std::uint16_t status = STATUS_ALWAYS_SET | STATUS_OUTPUT_ROOM | STATUS_OUTPUT_EMPTY;
    if (!replies_.empty()) {
        status |= STATUS_INPUT_WAITING;
    }
    if (carrier_) {
        status |= CARRIER_DETECT;
    }
    return status;
}

// Dropping DTR makes the modem hang up, as modems set to follow DTR do.
void SimulatedModem::set_dtr(std::uint16_t, std::uint8_t on) {
    dtr_ = on != 0;
    if (!dtr_) {
        line_.clear();
        if (carrier_) {
            carrier_ = false;
            note("call dropped with DTR");
        }
        set_hook(false);
    }
}

std::uint16_t SimulatedModem::transmit(std::uint16_t port, std::uint8_t character) {
    received_.push_back(static_cast<char>(character));
    command_sent(character);
    // A modem that follows DTR takes no commands while DTR is low.
    if (dtr_) {
        if (character == CR) {
            command(line_);
            line_.clear();
        } else if (character != LF && line_.size() < MAX_LINE) {
            line_.push_back(static_cast<char>(character));
        }
    }
    return status(port);
}

// A command line starts with AT; H or H0 puts the modem on hook, H1 takes it
// off hook. Every command line is answered with OK.
void SimulatedModem::command(const std::string& line) {
    if (line.size() < 2 || upper_case(line[0]) != 'A' || upper_case(line[1]) != 'T') {
        return;
    }
    for (std::size_t i = 2; i < line.size(); ++i) {
        if (upper_case(line[i]) == 'H') {
            bool off = i + 1 < line.size() && line[i + 1] == '1';
            if (!off && carrier_) {
                carrier_ = false;
                note("call ended");
            }
            set_hook(off);
        }
    }
    replies_ += "OK\r\n";
}

void SimulatedModem::set_hook(bool off_hook) {
    if (off_hook != off_hook_) {
        off_hook_ = off_hook;
        note(off_hook ? "off hook" : "on hook");
    }
}

void SimulatedModem::purge_input(std::uint16_t) {
    answer_taken(replies_, 0);
    replies_.clear();
}

void SimulatedModem::deinitialise(std::uint16_t) {
    initialised_ = false;
}

}  // namespace linegate::linux_platform
