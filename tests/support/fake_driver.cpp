/*
 * Writes each driver call down as text and gives scripted answers, with no device behind it. The
 * calls that go through the recorder share one countdown, which sets a lasting fault flag when the
 * chosen call comes; the fault query only reads that flag. Answers do not change after a fault, so
 * a caller learns of it only by asking. Command brackets go to a list of their own, tied to the
 * calls by position.
 */
#include "support/fake_driver.h"

#include <cstdio>
#include <utility>

#include "support/fake_console.h"

namespace linegate::fakes {
namespace {

std::string call_text(const char* name, std::uint16_t port) {
    return std::string(name) + "(" + std::to_string(port) + ")";
}

std::string call_text(const char* name, std::uint16_t port, const std::string& value) {
    return std::string(name) + "(" + std::to_string(port) + "," + value + ")";
}

std::string hex(std::uint8_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

void FakeDriver::fail_on(std::string name, std::size_t nth) {
    fail_name_ = std::move(name);
    // Replaces a failure still pending but does not clear one that has happened; 0 means that none
    // will come.
    fail_countdown_ = nth;
}

void FakeDriver::begin_command() {
    // After two recorded calls this gives "begin@2": calls[2] is the first inside the bracket.
    command_brackets.push_back("begin@" + std::to_string(calls.size()));
}

void FakeDriver::end_command() {
    command_brackets.push_back("end@" + std::to_string(calls.size()));
}

void FakeDriver::record(std::string call) {
    // The whole name before the bracket must match, so "init" does not count "deinit(2)". The
    // order of the tests matters: only a matching call lowers the countdown, and at 0 it is no
    // longer touched. With ("transmit", 2) the first transmit leaves 1 and the second sets the
    // fault.
    if (fail_countdown_ != 0 && call.compare(0, call.find('('), fail_name_) == 0 &&
        --fail_countdown_ == 0) {
        failed_ = true;
    }
    calls.push_back(std::move(call));
    if (clock != nullptr) {
        call_ticks.push_back(clock->now);
    }
}

std::uint16_t FakeDriver::initialise(std::uint16_t port, std::uint16_t bx) {
    record(call_text("init", port, std::to_string(bx)));
    return init_answer;
}

std::uint16_t FakeDriver::set_line_parameters(std::uint16_t port, std::uint8_t parameters) {
    record(call_text("params", port, hex(parameters)));
    return 0;
}

void FakeDriver::set_flow_control(std::uint16_t port, std::uint8_t mask) {
    record(call_text("flow", port, hex(mask)));
}

std::uint16_t FakeDriver::status(std::uint16_t port) {
    record(call_text("status", port));
    bool present = carrier;
    if (!carrier_script.empty()) {
        present = carrier_script.front();
        carrier_script.pop_front();
    }
    // Every other bit set, so that only carrier detect can tell the carrier.
    return present ? 0xFFFF : static_cast<std::uint16_t>(0xFFFF & ~CARRIER_DETECT);
}

void FakeDriver::set_dtr(std::uint16_t port, std::uint8_t on) {
    record(call_text("dtr", port, std::to_string(on)));
}

std::uint16_t FakeDriver::transmit(std::uint16_t port, std::uint8_t character) {
    record(call_text("transmit", port, std::to_string(character)));
    // The character is kept even when this very call sets the fault.
    sent.push_back(static_cast<char>(character));
    return 0;
}

void FakeDriver::purge_input(std::uint16_t port) {
    record(call_text("purge", port));
}

void FakeDriver::deinitialise(std::uint16_t port) {
    record(call_text("deinit", port));
}

// One fault state serves all ports.
bool FakeDriver::device_fault(std::uint16_t) {
    return failed_;
}

}  // namespace linegate::fakes
