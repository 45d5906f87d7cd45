// A driver for unit tests that writes down every call it gets (with the fake
// clock's tick, when it has one), answers the status calls from a script of
// carrier states, and can be told to fail.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "modem/fossil_driver.h"

namespace linegate::fakes {

class FakeClock;

class FakeDriver : public FossilDriver {
  public:
    std::uint16_t initialise(std::uint16_t port, std::uint16_t bx) override;
    std::uint16_t set_line_parameters(std::uint16_t port, std::uint8_t parameters) override;
    void set_flow_control(std::uint16_t port, std::uint8_t mask) override;
    std::uint16_t status(std::uint16_t port) override;
    void set_dtr(std::uint16_t port, std::uint8_t on) override;
    std::uint16_t transmit(std::uint16_t port, std::uint8_t character) override;
    void purge_input(std::uint16_t port) override;
    void deinitialise(std::uint16_t port) override;
    bool device_fault(std::uint16_t port) override;
    void begin_command() override;
    void end_command() override;

    // Stamps each call with this clock's tick in `call_ticks`.
    const FakeClock* clock = nullptr;

    // Calls as "init(2,0)", "params(2,E3)", "flow(2,00)", "status(2)",
    // "dtr(2,1)", "transmit(2,65)", "purge(2)", "deinit(2)".
    std::vector<std::string> calls;
    std::vector<std::uint32_t> call_ticks;  // one for each call, while `clock` is set
    // What initialise answers.
    std::uint16_t init_answer = FOSSIL_SIGNATURE;
    // Carrier detect for the coming status calls, one each; `carrier` once empty.
    std::deque<bool> carrier_script;
    bool carrier = false;
    // The device fails during the `nth` call (counted from 1) of the kind `name`, as
    // written in `calls` ("init", "status", "transmit", ...), and stays failed.
    void fail_on(std::string name, std::size_t nth);
    // The characters transmitted.
    std::string sent;
    // The command brackets as "begin@N" and "end@N", N the number of calls
    // recorded before it.
    std::vector<std::string> command_brackets;

  private:
    void record(std::string call);
    bool failed_ = false;
    std::string fail_name_;
    std::size_t fail_countdown_ = 0;  // calls of that kind left until the failing one
};

}  // namespace linegate::fakes
