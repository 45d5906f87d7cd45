// The hook sequence on fakes: the driver calls of each road in order with
// the clock tick at which each was made, the outcome screens, and the
// device-fault mend.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/truth.h"
#include "modem/fossil_port.h"
#include "modem/hook_sequence.h"
#include "support/expected_screen.h"
#include "support/fake_console.h"

namespace linegate::fakes {
namespace {

// A modem behind a driver that writes down each call with the tick it came at.
class StampingDriver : public FossilDriver {
  public:
    explicit StampingDriver(FakeClock& clock) : clock_(clock) {}

    std::uint16_t initialise(std::uint16_t port, std::uint16_t bx) override {
        note("init", port, bx);
        return answer;
    }
    std::uint16_t set_line_parameters(std::uint16_t port, std::uint8_t value) override {
        note("params", port, value);
        return 0;
    }
    void set_flow_control(std::uint16_t port, std::uint8_t mask) override {
        note("flow", port, mask);
    }
    std::uint16_t status(std::uint16_t port) override {
        note("status", port, 0);
        return carrier ? 0x0080 : 0x0000;
    }
    void set_dtr(std::uint16_t port, std::uint8_t on) override {
        note("dtr", port, on);
        dtr = on != 0;
    }
    std::uint16_t transmit(std::uint16_t port, std::uint8_t c) override {
        note("transmit", port, c);
        sent.push_back(static_cast<char>(c));
        if (fail_on_transmit) {
            fault = true;
        }
        return 0;
    }
    void purge_input(std::uint16_t port) override { note("purge", port, 0); }
    void deinitialise(std::uint16_t port) override { note("deinit", port, 0); }
    bool device_fault(std::uint16_t) override { return fault; }

    struct Call {
        std::string name;
        std::uint16_t port;
        unsigned value;
        std::uint32_t tick;
    };
    std::vector<Call> calls;
    std::uint16_t answer = FOSSIL_SIGNATURE;
    bool carrier = false;
    bool dtr = false;
    bool fault = false;
    bool fail_on_transmit = false;
    std::string sent;

  private:
    void note(const char* name, std::uint16_t port, unsigned value) {
        calls.push_back(Call{name, port, value, clock_.now});
    }
    FakeClock& clock_;
};

struct HookRun {
    FakeMachine machine;
    StampingDriver driver{machine.clock};
    FossilPort port{driver};
    int status = -1;

    void go(std::int16_t port_number, bool on_hook) {
        HookRequest request;
        request.port_number = port_number;
        request.restore_on_hook = on_hook ? TRUE_FLAG : FALSE_FLAG;
        status = machine.run([&] {
            machine.console.clear_screen();
            machine.console.locate(5, 1);
            run_hook_sequence(request, port, machine.console);
        });
    }
};

constexpr std::uint8_t PLAIN = 0x07;

TEST(HookSequence, OffHookRoadCallsAndPauses) {
    HookRun run;
    run.machine.clock.now = 100;
    run.go(3, false);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> expected = {
        "init@100",   "flow@100",  "status@100", "dtr0@100", "dtr1@118",
        "status@136",  // the first character's status call opens the send
        "purge@154",  "deinit@172"};
    // The send's own calls: status, transmit, status for each character.
    std::vector<std::string> outline;
    for (const auto& c : run.driver.calls) {
        if (c.name == "transmit") {
            continue;
        }
        outline.push_back(c.name + (c.name == "dtr" ? std::to_string(c.value) : "") + "@" +
                          std::to_string(c.tick));
    }
    outline.erase(std::unique(outline.begin(), outline.end()), outline.end());
    EXPECT_EQ(outline, expected);
    EXPECT_EQ(run.driver.sent, "ATH1\r\n");
    for (const auto& c : run.driver.calls) {
        EXPECT_EQ(c.port, 2u) << c.name;  // driver port: the caller's port minus one
    }
    EXPECT_EQ(run.driver.calls[0].value, 0u);  // initialise with BX = 0
    EXPECT_EQ(run.driver.calls[1].value, 0u);  // flow control off
    EXPECT_TRUE(run.driver.dtr);
    EXPECT_EQ(run.port.carrier_watch(), 0);
    // Four pauses of 18 ticks each, nothing else slept.
    ASSERT_EQ(run.machine.clock.sleeps.size(), 4u);
    for (const auto& s : run.machine.clock.sleeps) {
        EXPECT_EQ(s.to - s.from, 18u);
    }
    ExpectedScreen screen;
    screen.text(6, 1, "                         Offhook command sent.", PLAIN);
    EXPECT_EQ(screen.differences(run.machine.console.screen()), "");
    EXPECT_EQ(run.machine.display.cursor_row, 8);
}

TEST(HookSequence, SendGoesOutCharacterByCharacterWithStatusAroundEach) {
    HookRun run;
    run.go(1, true);
    std::vector<std::string> send;
    bool in_send = false;
    for (const auto& c : run.driver.calls) {
        if (c.name == "dtr" && c.value == 1) {
            in_send = true;
            continue;
        }
        if (c.name == "purge") {
            break;
        }
        if (in_send) {
            send.push_back(c.name == "transmit" ? std::string(1, static_cast<char>(c.value))
                                                : std::string("s"));
        }
    }
    const std::vector<std::string> expected = {"s", "A", "s", "s", "T",  "s", "s", "H",  "s",
                                               "s", "0", "s", "s", "\r", "s", "s", "\n", "s"};
    EXPECT_EQ(send, expected);
    ExpectedScreen screen;
    screen.text(6, 1, "                         Onhook command sent.", PLAIN);
    EXPECT_EQ(screen.differences(run.machine.console.screen()), "");
    EXPECT_EQ(run.status, 0);
}

ExpectedScreen not_responding_screen() {
    ExpectedScreen screen;
    const std::uint8_t bright = 0x0F;
    screen.text(5, 1, " The DigiBoard is not responding.  Be sure that you have enabled", bright)
        .text(6, 1, " the FOSSIL driver (DIGIFOS or its equivalent)  before executing", bright)
        .text(7, 1, " the LINEGATE program.   Then DISABLE the FOSSIL after LINEGATE.", bright)
        .text(9, 1, " Suggested batch file:", PLAIN)
        .text(11, 1, " @echo off", PLAIN)
        .text(12, 1, " df on <port>", PLAIN)
        .text(13, 1, " fos <port>", PLAIN)
        .text(14, 1, " df off <port>", PLAIN);
    return screen;
}

TEST(HookSequence, DriverNotRespondingTouchesNothingMore) {
    for (std::uint16_t answer : {0x0000, 0x1955, 0xFFFF, 0x5419}) {
        HookRun run;
        run.driver.answer = answer;
        run.go(3, false);
        EXPECT_EQ(run.status, 0);
        ASSERT_EQ(run.driver.calls.size(), 1u) << answer;
        EXPECT_EQ(run.driver.calls[0].name, "init");
        EXPECT_EQ(run.port.carrier_watch(), 1);
        EXPECT_TRUE(run.machine.clock.sleeps.empty());
        EXPECT_EQ(not_responding_screen().differences(run.machine.console.screen()), "");
        EXPECT_EQ(run.machine.display.cursor_row, 16);
        EXPECT_EQ(run.machine.console.state().attribute, PLAIN);
    }
}

TEST(HookSequence, CarrierPresentIsRefusedWithoutTouchingTheLine) {
    HookRun run;
    run.driver.carrier = true;
    run.driver.dtr = true;
    run.go(3, false);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> names;
    for (const auto& c : run.driver.calls) {
        names.push_back(c.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"init", "flow", "status"}));
    EXPECT_TRUE(run.driver.sent.empty());
    EXPECT_TRUE(run.driver.dtr);
    EXPECT_EQ(run.port.carrier_watch(), 1);
    EXPECT_TRUE(run.machine.clock.sleeps.empty());
    ExpectedScreen screen;
    screen.text(5, 1, "                     Carrier detected -- no command sent!", PLAIN);
    EXPECT_EQ(screen.differences(run.machine.console.screen()), "");
    EXPECT_EQ(run.machine.display.cursor_row, 7);
}

TEST(HookSequence, PortNumbersOutsideTheBoardArePassedOnUnchanged) {
    struct Case {
        std::int16_t port;
        std::uint16_t driver_port;
    };
    for (const Case& c : {Case{9, 8}, Case{-1, 0xFFFE}, Case{-32768, 0x7FFF}, Case{32767, 32766}}) {
        HookRun run;
        run.driver.answer = 0;
        run.go(c.port, false);
        ASSERT_FALSE(run.driver.calls.empty());
        EXPECT_EQ(run.driver.calls[0].port, c.driver_port) << c.port;
    }
}

TEST(HookSequence, KeyDuringAPauseShortensOnlyThatPause) {
    HookRun run;
    run.machine.clock.press_at(25, {'k'});  // during the second pause (18..36)
    run.go(3, false);
    const auto& sleeps = run.machine.clock.sleeps;
    ASSERT_EQ(sleeps.size(), 4u);
    EXPECT_EQ(sleeps[0].to - sleeps[0].from, 18u);
    EXPECT_EQ(sleeps[1].to - sleeps[1].from, 7u);
    EXPECT_TRUE(sleeps[1].by_key);
    EXPECT_EQ(sleeps[2].to - sleeps[2].from, 18u);
    EXPECT_EQ(sleeps[3].to - sleeps[3].from, 18u);
    EXPECT_EQ(run.driver.sent, "ATH1\r\n");
    EXPECT_EQ(run.machine.keyboard.keys.size(), 1u);  // the key was not read
}

TEST(HookSequence, DeviceFaultDuringTheSendIsNotConfirmed) {
    HookRun run;
    run.driver.fail_on_transmit = true;
    run.go(3, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.port.device_fault());
    EXPECT_EQ(not_responding_screen().differences(run.machine.console.screen()), "");
}

TEST(HookSequence, DeviceFaultAtTheCarrierTestSendsNothing) {
    HookRun run;
    run.driver.fault = true;  // the status call finds the device gone
    run.go(3, false);
    EXPECT_TRUE(run.driver.sent.empty());
    for (const auto& c : run.driver.calls) {
        EXPECT_NE(c.name, "dtr");
    }
    EXPECT_EQ(not_responding_screen().differences(run.machine.console.screen()), "");
}

}  // namespace
}  // namespace linegate::fakes
