// The hook sequence on fakes: the driver calls of each outcome in order with
// the clock tick at which each was made, the outcome screens, and how a
// device fault ends the sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modem/fossil_port.h"
#include "modem/hook_sequence.h"
#include "modem/truth.h"
#include "support/expected_screen.h"
#include "support/fake_console.h"
#include "support/fake_driver.h"
#include "support/golden_screens.h"

namespace linegate::fakes {
namespace {

// Each call as the fake driver writes it, with the tick it came at.
std::vector<std::string> stamped(const FakeDriver& driver) {
    std::vector<std::string> out;
    // call_ticks runs parallel to calls, with the tick of each call at the same index.
    for (std::size_t i = 0; i < driver.calls.size(); ++i) {
        out.push_back(driver.calls[i] + "@" + std::to_string(driver.call_ticks[i]));
    }
    return out;
}

bool any_dtr_call(const FakeDriver& driver) {
    // With a start position of 0, rfind tries only the beginning of the string, so this is a
    // prefix test.
    return std::any_of(driver.calls.begin(), driver.calls.end(),
                       [](const std::string& call) { return call.rfind("dtr(", 0) == 0; });
}

struct HookRun {
    FakeMachine machine;
    FakeDriver driver;
    FossilPort port{driver};
    // No outcome tested here has this value; they are 0 for sent, 2 for no usable driver and 3 for
    // carrier present.
    int status = -1;

    // The driver stamps its calls from the machine's own clock, so the pauses of the sequence show
    // up in the ticks. The pointer leads into this same object, so a HookRun must not be copied.
    HookRun() { driver.clock = &machine.clock; }

    void go(std::int16_t port_number, bool on_hook) {
        HookRequest request;
        request.port_number = port_number;
        // Restoring on hook sends ATH0, the other choice ATH1.
        request.restore_on_hook = on_hook ? TRUE_FLAG : FALSE_FLAG;
        status = machine.run([&] {
            machine.console.clear_screen();
            // The cursor rows and screens expected below hold for a sequence begun at this
            // position.
            machine.console.locate(5, 1);
            run_hook_sequence(request, port, machine.console);
        });
    }
};

constexpr std::uint8_t PLAIN = 0x07;

TEST(HookSequence, OffHookCallsAndPauses) {
    HookRun run;
    // From 100, pauses of 18 ticks put the steps at 100, 118, 136, 154 and 172.
    run.machine.clock.now = 100;
    run.go(3, false);
    EXPECT_EQ(run.status, 0);
    // Driver port 2 (the caller's port minus one), initialise with BX = 0, flow
    // control off; the send's own calls (status, transmit, status for each
    // character) all come at tick 136 and stand here as their first status call.
    const std::vector<std::string> expected = {"init(2,0)@100", "flow(2,00)@100", "status(2)@100",
                                               "dtr(2,0)@100",  "dtr(2,1)@118",   "status(2)@136",
                                               "purge(2)@154",  "deinit(2)@172"};
    std::vector<std::string> outline;
    for (const std::string& call : stamped(run.driver)) {
        // Transmits have to go before the folding below, because std::unique merges only
        // neighbours: the twelve status calls at tick 136 then stand side by side and become one.
        if (call.rfind("transmit(", 0) != 0) {
            outline.push_back(call);
        }
    }
    outline.erase(std::unique(outline.begin(), outline.end()), outline.end());
    EXPECT_EQ(outline, expected);
    EXPECT_EQ(run.driver.sent, "ATH1\r\n");
    // Goes through the full list, so the transmit calls left out of the outline are checked for
    // their port as well.
    for (const std::string& call : run.driver.calls) {
        EXPECT_NE(call.find("(2"), std::string::npos) << call;
    }
    // DTR is raised last and left raised.
    const auto last_dtr =
        std::find_if(run.driver.calls.rbegin(), run.driver.calls.rend(),
                     [](const std::string& c) { return c.rfind("dtr(", 0) == 0; });
    // Guards the dereference in the next line: without any DTR call the iterator would be rend().
    ASSERT_NE(last_dtr, run.driver.calls.rend());
    EXPECT_EQ(*last_dtr, "dtr(2,1)");
    // The command goes out while there is no carrier, which only mode 0 allows for every
    // character.
    EXPECT_EQ(run.port.carrier_watch(), 0);
    // Four pauses of 18 ticks each, nothing else slept.
    ASSERT_EQ(run.machine.clock.sleeps.size(), 4u);
    // One pause follows each of DTR low, DTR high, the send and the purge; none follows deinit.
    for (const auto& s : run.machine.clock.sleeps) {
        EXPECT_EQ(s.to - s.from, 18u);
    }
    EXPECT_EQ(command_sent_screen(false).differences(run.machine.console.screen()), "");
    EXPECT_EQ(run.machine.display.cursor_row, 8);
}

TEST(HookSequence, SendGoesOutCharacterByCharacterWithStatusAroundEach) {
    HookRun run;
    run.go(1, true);
    std::vector<std::string> send;
    bool in_send = false;
    for (const std::string& call : run.driver.calls) {
        // The send lies between the raising of DTR and the purge. The status call of the carrier
        // test comes earlier and must not be collected.
        if (call == "dtr(0,1)") {
            in_send = true;
            continue;
        }
        if (call == "purge(0)") {
            break;
        }
        if (in_send) {
            const bool transmit = call.rfind("transmit(0,", 0) == 0;
            // The prefix "transmit(0," is 11 characters long, so the code starts at index 11 and
            // stoi stops at the closing bracket. A call that is neither transmit nor status is
            // kept word for word, so that it shows up in the comparison.
            send.push_back(transmit ? std::string(1, static_cast<char>(std::stoi(call.substr(11))))
                                    : std::string(call == "status(0)" ? "s" : call));
        }
    }
    const std::vector<std::string> expected = {"s", "A", "s", "s", "T",  "s", "s", "H",  "s",
                                               "s", "0", "s", "s", "\r", "s", "s", "\n", "s"};
    EXPECT_EQ(send, expected);
    EXPECT_EQ(command_sent_screen(true).differences(run.machine.console.screen()), "");
    EXPECT_EQ(run.status, 0);
}

TEST(HookSequence, DriverNotRespondingTouchesNothingMore) {
    // Besides zero and all ones, these are a value one above the FOSSIL signature 1954h and the
    // signature with its two bytes swapped, so a partial comparison would be caught.
    for (std::uint16_t answer : {0x0000, 0x1955, 0xFFFF, 0x5419}) {
        HookRun run;
        run.driver.init_answer = answer;
        run.go(3, false);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.driver.calls, std::vector<std::string>{"init(2,0)"}) << answer;
        // A new port starts in mode 2, so the sequence has set mode 1 even on this path; only a
        // run that goes on to send ends in mode 0.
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
    run.go(3, false);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.driver.calls, (std::vector<std::string>{"init(2,0)", "flow(2,00)", "status(2)"}));
    EXPECT_TRUE(run.driver.sent.empty());
    // Dropping DTR can make a modem hang up, so a call in progress must not see any change of it.
    EXPECT_FALSE(any_dtr_call(run.driver));
    EXPECT_EQ(run.port.carrier_watch(), 1);
    EXPECT_TRUE(run.machine.clock.sleeps.empty());
    EXPECT_EQ(carrier_refusal_screen().differences(run.machine.console.screen()), "");
    EXPECT_EQ(run.machine.display.cursor_row, 7);
}

TEST(HookSequence, PortNumbersOutsideTheBoardArePassedOnUnchanged) {
    struct Case {
        std::int16_t port;
        std::uint16_t driver_port;
    };
    for (const Case& c : {Case{9, 8}, Case{-1, 0xFFFE}, Case{-32768, 0x7FFF}, Case{32767, 32766}}) {
        HookRun run;
        // A refusal ends the run right after init, the one call this test needs.
        run.driver.init_answer = 0;
        run.go(c.port, false);
        // The next line reads the first call, so an empty list must end the test here.
        ASSERT_FALSE(run.driver.calls.empty());
        EXPECT_EQ(run.driver.calls[0], "init(" + std::to_string(c.driver_port) + ",0)") << c.port;
    }
}

TEST(HookSequence, KeyDuringAPauseShortensOnlyThatPause) {
    HookRun run;
    run.machine.clock.press_at(25, {'k'});  // during the second pause (18..36)
    run.go(3, false);
    const auto& sleeps = run.machine.clock.sleeps;
    ASSERT_EQ(sleeps.size(), 4u);
    EXPECT_EQ(sleeps[0].to - sleeps[0].from, 18u);
    // The second pause starts at tick 18 and the key comes at 25, which leaves 7 ticks.
    EXPECT_EQ(sleeps[1].to - sleeps[1].from, 7u);
    EXPECT_TRUE(sleeps[1].by_key);
    // The key is still waiting unread, yet this pause runs its full length: a key that is already
    // there does not cut a pause short.
    EXPECT_EQ(sleeps[2].to - sleeps[2].from, 18u);
    EXPECT_EQ(sleeps[3].to - sleeps[3].from, 18u);
    EXPECT_EQ(run.driver.sent, "ATH1\r\n");
    EXPECT_EQ(run.machine.keyboard.keys.size(), 1u);  // the key was not read
}

TEST(HookSequence, DeviceFaultDuringTheSendIsNotConfirmed) {
    HookRun run;
    // The carrier test and both DTR changes have gone well by then; the fault comes with the first
    // character of the command.
    run.driver.fail_on("transmit", 1);
    run.go(3, false);
    // A fault on the way ends like a driver that never answered, with the same status and screen,
    // not with the command-sent screen.
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.port.device_fault());
    EXPECT_EQ(not_responding_screen().differences(run.machine.console.screen()), "");
}

TEST(HookSequence, DeviceFaultAtTheCarrierTestSendsNothing) {
    HookRun run;
    // The first status call of a run is the carrier test, so the sequence has to look at the fault
    // before it touches DTR.
    run.driver.fail_on("status", 1);  // the carrier test finds the device gone
    run.go(3, false);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.driver.sent.empty());
    EXPECT_FALSE(any_dtr_call(run.driver));
    EXPECT_EQ(not_responding_screen().differences(run.machine.console.screen()), "");
}

}  // namespace
}  // namespace linegate::fakes
