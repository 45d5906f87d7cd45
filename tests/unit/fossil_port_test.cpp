// The driver port on a recording driver: the calls each operation makes in
// each carrier-watch mode, the driver port number, the open flag, the
// line-parameter byte and a device fault that is remembered.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "modem/fossil_port.h"
#include "support/fake_driver.h"

namespace linegate::fakes {
namespace {

using Calls = std::vector<std::string>;

// A port opened as the hook sequence opens it (driver port 2), calls cleared.
struct OpenPort {
    // The port is built from the driver declared before it, and members are made in the order they
    // are declared, so these two lines must keep theirs.
    FakeDriver driver;
    FossilPort port{driver};
    OpenPort() {
        std::int16_t status = 0;
        // Baud 0 leaves the line parameters alone, so this open logs init and flow calls on driver
        // port 2; clearing them lets a test compare the list with its own calls alone.
        port.open_port(3, status, 8, 0, 0, 0, 1);
        driver.calls.clear();
    }
};

// One row for sending "AB": the mode and the carrier readings go in; the driver calls in exact
// order and the characters sent are expected out.
struct SendCase {
    const char* name;
    std::int16_t mode;
    std::vector<bool> carrier;  // carrier detect at each status call, in order
    Calls calls;
    std::string sent;
};

// GoogleTest finds this by its name and the argument's type, and prints the row's name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class SendText : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendText, MakesTheCallsOfItsMode) {
    const SendCase& c = GetParam();
    OpenPort open;
    // Up to two readings are taken per character, one before it and one after it, so four cover
    // both letters; a row that stops early leaves some unused.
    open.driver.carrier_script.assign(c.carrier.begin(), c.carrier.end());
    open.port.set_carrier_watch(c.mode);
    open.port.send_text("AB");
    EXPECT_EQ(open.driver.calls, c.calls);
    EXPECT_EQ(open.driver.sent, c.sent);
    // A send that withheld characters or stopped must leave the mode as it was set, or the next
    // send would behave differently.
    EXPECT_EQ(open.port.carrier_watch(), c.mode);
    // One command around every call of the send, however it ends.
    EXPECT_EQ(open.driver.command_brackets,
              (Calls{"begin@0", "end@" + std::to_string(c.calls.size())}));
}

// Each character takes three calls: a status, the transmit with its character code (65 for A, 66
// for B) and a status after it.
const Calls BOTH_SENT = {"status(2)", "transmit(2,65)", "status(2)",
                         "status(2)", "transmit(2,66)", "status(2)"};

// With the readings {false, true, true, true}, modes 1 and 2 part ways. Mode 1 withholds A but
// still takes the status after it, then reads true for B and sends it: four status calls, one
// transmit. Mode 2 takes the same two status calls for A and stops, so B is not tried although
// carrier is back. Mode 0 makes the same six calls whatever the readings are.
INSTANTIATE_TEST_SUITE_P(
    EachMode, SendText,
    ::testing::Values(
        SendCase{"IgnoresAbsentCarrierInMode0", 0, {false, false, false, false}, BOTH_SENT, "AB"},
        SendCase{"SendsWithCarrierInMode0", 0, {true, true, true, true}, BOTH_SENT, "AB"},
        SendCase{"WithholdsAllInMode1WithoutCarrier",
                 1,
                 {false, false, false, false},
                 {"status(2)", "status(2)", "status(2)", "status(2)"},
                 ""},
        SendCase{"SendsAllInMode1WithCarrier", 1, {true, true, true, true}, BOTH_SENT, "AB"},
        SendCase{"WithholdsOnlyTheCharacterThatFindsNoCarrierInMode1",
                 1,
                 {false, true, true, true},
                 {"status(2)", "status(2)", "status(2)", "transmit(2,66)", "status(2)"},
                 "B"},
        SendCase{"GoesOnAfterCarrierLostAfterACharacterInMode1",
                 1,
                 {true, false, false, false},
                 {"status(2)", "transmit(2,65)", "status(2)", "status(2)", "status(2)"},
                 "A"},
        SendCase{"StopsAtTheFirstCharacterWithoutCarrierInMode2",
                 2,
                 {false, true, true, true},
                 {"status(2)", "status(2)"},
                 ""},
        SendCase{"StopsWhenCarrierIsLostAfterACharacterInMode2",
                 2,
                 {true, false, true, true},
                 {"status(2)", "transmit(2,65)", "status(2)"},
                 "A"},
        SendCase{"SendsAllInMode2WithCarrier", 2, {true, true, true, true}, BOTH_SENT, "AB"}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

// No open_port here: this pins what a newly constructed port does by itself.
TEST(FossilPort, StartsOpenInCarrierWatchMode2) {
    FakeDriver driver;
    FossilPort port(driver);
    EXPECT_EQ(port.carrier_watch(), 2);
    // Open on driver port 0: the carrier test asks the driver.
    port.carrier_absent();
    // The status call is the proof that the port is open, as a closed one answers the carrier test
    // without asking the driver.
    EXPECT_EQ(driver.calls, (Calls{"status(0)"}));
    driver.calls.clear();
    driver.carrier = false;
    port.send_text("A");
    // Mode 2 without carrier: the status before and the one after the character, and no transmit
    // between them.
    EXPECT_EQ(driver.calls, (Calls{"status(0)", "status(0)"}));
}

TEST(FossilPort, SendsAnEmptyTextWithoutCalls) {
    OpenPort open;
    open.port.set_carrier_watch(0);
    open.port.send_text("");
    EXPECT_TRUE(open.driver.calls.empty());
}

TEST(FossilPort, SendsTheHookCommandInFullAndInOrderInMode0) {
    OpenPort open;
    open.port.set_carrier_watch(0);
    // The array has no terminating zero, so its length is passed along with it; 13 and 10 are
    // carriage return and line feed.
    const char command[] = {'A', 'T', 'H', '1', 13, 10};
    open.port.send_text(std::string_view(command, sizeof command));
    EXPECT_EQ(open.driver.sent, std::string(command, sizeof command));
    // Six characters at three calls each make 18, the same count at which the command's end is
    // expected below.
    EXPECT_EQ(open.driver.calls.size(), 18u);
    EXPECT_EQ(open.driver.command_brackets, (Calls{"begin@0", "end@18"}));
}

// One row for open_port: the arguments, the answer the fake gives to init, the calls expected, and
// the driver port that later calls must use.
struct OpenCase {
    const char* name;
    std::int16_t port;
    std::int32_t baud;
    std::int16_t data_bits;
    std::int16_t parity;
    std::int16_t flow_control;
    std::uint16_t answer;
    Calls calls;
    std::uint16_t driver_port;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenPortCalls : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenPortCalls, InitialisesAndSetsUpThePort) {
    const OpenCase& c = GetParam();
    FakeDriver driver;
    driver.init_answer = c.answer;
    FossilPort port(driver);
    std::int16_t status = 0;
    port.open_port(c.port, status, c.data_bits, c.parity, c.baud, c.flow_control, 1);
    EXPECT_EQ(driver.calls, c.calls);
    // The driver's answer is handed back through the signed status whether it is the signature or
    // not; the cast lets it be compared as the unsigned word it was.
    EXPECT_EQ(static_cast<std::uint16_t>(status), c.answer);
    // Open, on its driver port: the carrier test and DTR go there.
    driver.calls.clear();
    // This holds for the refused rows too: there the setup stops after init, yet the port counts
    // as open and both calls still go to driver port 2.
    port.carrier_absent();
    port.set_dtr(1);
    const std::string driver_port = std::to_string(c.driver_port);
    EXPECT_EQ(driver.calls, (Calls{"status(" + driver_port + ")", "dtr(" + driver_port + ",1)"}));
}

// The driver port is the port number less one, kept to 16 unsigned bits: -1 gives -2, which is
// 65534, and -32768 gives -32769, which wraps to 32767. The baud is tested in its full 32 bits:
// 65536 has zero low 16 bits and must still set the line parameters, with the rate held at 38400
// (23), while baud 0 makes no params call.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenPortCalls,
    ::testing::Values(
        OpenCase{"KeepsTheRateForBaud0",
                 3,
                 0,
                 8,
                 0,
                 0,
                 FOSSIL_SIGNATURE,
                 {"init(2,0)", "flow(2,00)"},
                 2},
        OpenCase{"PortOneIsDriverPort0",
                 1,
                 0,
                 8,
                 0,
                 0,
                 FOSSIL_SIGNATURE,
                 {"init(0,0)", "flow(0,00)"},
                 0},
        OpenCase{"NegativePortWrapsAround",
                 -1,
                 0,
                 8,
                 0,
                 0,
                 FOSSIL_SIGNATURE,
                 {"init(65534,0)", "flow(65534,00)"},
                 65534},
        OpenCase{"LowestPortWrapsToTheMiddle",
                 -32768,
                 0,
                 8,
                 0,
                 0,
                 FOSSIL_SIGNATURE,
                 {"init(32767,0)", "flow(32767,00)"},
                 32767},
        OpenCase{"HighestPort",
                 32767,
                 0,
                 8,
                 0,
                 0,
                 FOSSIL_SIGNATURE,
                 {"init(32766,0)", "flow(32766,00)"},
                 32766},
        OpenCase{"SetsLineParametersForANonzeroBaud",
                 3,
                 9600,
                 8,
                 0,
                 0,
                 FOSSIL_SIGNATURE,
                 {"init(2,0)", "params(2,E3)", "flow(2,00)"},
                 2},
        OpenCase{"BaudWithZeroLow16BitsIsNonzero",
                 3,
                 65536,
                 8,
                 0,
                 0,
                 FOSSIL_SIGNATURE,
                 {"init(2,0)", "params(2,23)", "flow(2,00)"},
                 2},
        OpenCase{"PassesOtherFlowControlAsTheMask",
                 3,
                 0,
                 8,
                 0,
                 2,
                 FOSSIL_SIGNATURE,
                 {"init(2,0)", "flow(2,02)"},
                 2},
        OpenCase{"StopsWhenTheDriverDoesNotServeThePort", 3, 9600, 8, 0, 0, 0, {"init(2,0)"}, 2},
        OpenCase{"StopsForAnAnswerCloseToTheSignature", 3, 0, 8, 0, 0, 0x1955, {"init(2,0)"}, 2}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// The expected byte is text, two hexadecimal digits, because it is compared with the fake's log
// entry.
struct ParameterCase {
    std::int32_t baud;
    std::int16_t data_bits;
    std::int16_t parity;
    const char* byte;
};

void PrintTo(const ParameterCase& c, std::ostream* os) {
    *os << c.baud << " baud, " << c.data_bits << " bits, parity " << c.parity;
}

class LineParameterByte : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(LineParameterByte, EncodesRateParityAndSize) {
    const ParameterCase& c = GetParam();
    FakeDriver driver;
    FossilPort port(driver);
    std::int16_t status = 0;
    port.open_port(1, status, c.data_bits, c.parity, c.baud, 0, 1);
    // An assertion that ends the test, since the next line reads the second entry. A nonzero baud
    // gives three calls: init, params, flow.
    ASSERT_EQ(driver.calls.size(), 3u);
    EXPECT_EQ(driver.calls[1], std::string("params(0,") + c.byte + ")");
}

// The rate is in the top three bits, parity in the next two and the size in the lowest two. 2400
// baud, 8 bits, parity 1 is 101 01 0 11, or AB; parity 2 is coded 11, as in 1A. Between two rates
// the lower one is taken (14400 becomes 9600), and rates outside 300 to 38400 and sizes outside 5
// to 8 go to the nearest end.
INSTANTIATE_TEST_SUITE_P(Table, LineParameterByte,
                         ::testing::Values(ParameterCase{300, 8, 0, "43"},
                                           ParameterCase{1200, 8, 0, "83"},
                                           ParameterCase{2400, 8, 1, "AB"},
                                           ParameterCase{19200, 7, 2, "1A"},
                                           ParameterCase{38400, 5, 1, "28"},
                                           ParameterCase{110, 8, 0, "43"},     // below 300
                                           ParameterCase{14400, 8, 0, "E3"},   // 9600
                                           ParameterCase{115200, 8, 0, "23"},  // 38400
                                           ParameterCase{9600, 9, 0, "E3"},    // 8 bits
                                           ParameterCase{9600, 4, 0, "E0"}),
                         [](const ::testing::TestParamInfo<ParameterCase>& info) {
                             // The rows have no name of their own. Test names must be unique, and
                             // the two 9600 rows differ in their data bits alone, so the rate
                             // would not be enough.
                             return "Baud" + std::to_string(info.param.baud) + "Bits" +
                                    std::to_string(info.param.data_bits) + "Parity" +
                                    std::to_string(info.param.parity);
                         });  // 5 bits

TEST(FossilPort, Port0ClearsTheOpenFlagWithoutCallingTheDriver) {
    FakeDriver driver;
    FossilPort port(driver);
    std::int16_t status = 123;
    port.open_port(0, status, 8, 0, 9600, 0, 1);
    // Closed: the carrier test answers "carrier" without asking the driver.
    EXPECT_EQ(port.carrier_absent(), 0);
    // 123 is a marker: port 0 returns before the status is written, even with a nonzero baud.
    EXPECT_EQ(status, 123);
    EXPECT_TRUE(driver.calls.empty());
}

TEST(FossilPort, WhileClosedNoCarrierTestAndNoSendButTheOtherCallsGoOut) {
    OpenPort open;
    std::int16_t status = 0;
    // Closes a port that was open on driver port 2, so the calls below can show which driver port
    // is kept.
    open.port.open_port(0, status, 8, 0, 0, 0, 1);
    // Mode 0 sends without carrier, so if nothing goes out it is the closed port that holds it
    // back and not the watch.
    open.port.set_carrier_watch(0);
    open.driver.carrier = false;
    EXPECT_EQ(open.port.carrier_absent(), 0);
    open.port.send_text("ATH1");
    // A closed port does not even begin a command, so there is no end to match either.
    EXPECT_TRUE(open.driver.command_brackets.empty());
    open.port.set_dtr(0);
    open.port.purge_input();
    open.port.close_port();
    // The driver port of the last nonzero open stays in use.
    EXPECT_EQ(open.driver.calls, (Calls{"dtr(2,0)", "purge(2)", "deinit(2)"}));
}

TEST(FossilPort, OpeningANonzeroPortSetsTheOpenFlagAgain) {
    FakeDriver driver;
    FossilPort port(driver);
    std::int16_t status = 0;
    port.open_port(0, status, 8, 0, 0, 0, 1);
    port.open_port(5, status, 8, 0, 0, 0, 1);
    // 80h means that the driver was asked and showed no carrier; a port still closed would have
    // answered 0.
    EXPECT_EQ(port.carrier_absent(), 0x80);
    EXPECT_EQ(driver.calls.back(), "status(4)");
}

TEST(FossilPort, CarrierAbsentLooksAtBit7Only) {
    OpenPort open;
    // The two status words differ in bit 7 alone, with all other bits set in both, so the answer
    // can follow from no other bit.
    open.driver.carrier_script = {false, true};
    EXPECT_EQ(open.port.carrier_absent(), 0x80);  // AX FF7Fh
    EXPECT_EQ(open.port.carrier_absent(), 0);     // AX FFFFh
    EXPECT_EQ(open.driver.calls, (Calls{"status(2)", "status(2)"}));
}

TEST(FossilPort, DtrPurgeAndCloseMakeOneCallEach) {
    OpenPort open;
    open.port.set_dtr(0);
    open.port.set_dtr(1);
    open.port.purge_input();
    open.port.close_port();
    EXPECT_EQ(open.driver.calls, (Calls{"dtr(2,0)", "dtr(2,1)", "purge(2)", "deinit(2)"}));
}

TEST(FossilPort, SettingTheCarrierWatchCallsNothing) {
    OpenPort open;
    open.port.set_carrier_watch(0);
    open.port.set_carrier_watch(1);
    EXPECT_EQ(open.port.carrier_watch(), 1);
    EXPECT_TRUE(open.driver.calls.empty());
}

TEST(FossilPort, RemembersADeviceFaultAndSendsNoMoreAfterIt) {
    OpenPort open;
    open.port.set_carrier_watch(0);
    // The first transmit fails. The status after it is still made, then the send stops: three
    // calls for A, none for T, H and 1.
    open.driver.fail_on("transmit", 1);
    open.port.send_text("ATH1");
    EXPECT_TRUE(open.port.device_fault());
    EXPECT_EQ(open.driver.calls, (Calls{"status(2)", "transmit(2,65)", "status(2)"}));
    // The command is ended after a fault too; otherwise the driver would be left inside a command
    // that never finishes.
    EXPECT_EQ(open.driver.command_brackets, (Calls{"begin@0", "end@3"}));
    open.port.purge_input();
    open.port.close_port();
    // The purge and the close succeed and still reach the driver, but a later success does not
    // clear the remembered fault.
    EXPECT_TRUE(open.port.device_fault());
    EXPECT_EQ(open.driver.calls.back(), "deinit(2)");
}

TEST(FossilPort, NoticesAFaultAtEachKindOfCall) {
    for (const char* call : {"init", "flow", "status", "dtr", "purge", "deinit"}) {
        // A new driver and port for each kind of call, because a fault stays set and would hide
        // whether the next kind is noticed.
        FakeDriver driver;
        driver.fail_on(call, 1);
        FossilPort port(driver);
        std::int16_t status = 0;
        port.open_port(3, status, 8, 0, 0, 0, 1);
        port.carrier_absent();
        port.set_dtr(1);
        port.purge_input();
        // Before the close, each kind but deinit has been called at least once, so its fault must
        // show by now; deinit is first called by close_port below.
        EXPECT_EQ(port.device_fault(), std::string(call) != "deinit") << "fault at " << call;
        port.close_port();
        EXPECT_TRUE(port.device_fault()) << "fault at " << call;
    }
}

// The counterpart of the fault tests: without it, a flag that was set all the time would pass
// them.
TEST(FossilPort, NoFaultWhenTheDriverReportsNone) {
    OpenPort open;
    open.port.set_carrier_watch(0);
    open.port.send_text("ATH1");
    open.port.close_port();
    EXPECT_FALSE(open.port.device_fault());
}

}  // namespace
}  // namespace linegate::fakes
