// The simulated modem: its answer to initialise, its status word, the hook
// state that command lines change, the OK reply that the purge discards, and
// DTR.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/simulated/simulated_modem.h"
#include "support/recording_notes.h"

namespace linegate::linux_platform {
namespace {

// No call, nothing received, all output sent.
constexpr std::uint16_t IDLE_STATUS = STATUS_ALWAYS_SET | STATUS_OUTPUT_ROOM | STATUS_OUTPUT_EMPTY;

using fakes::RecordingNotes;

// Feeds the text to port 0 one character at a time, adding nothing: a line ends only if the caller
// includes the carriage return.
void send(SimulatedModem& modem, const std::string& text) {
    for (char c : text) {
        modem.transmit(0, static_cast<std::uint8_t>(c));
    }
}

// What the modem has sent back since the last purge, as a purge takes it.
std::string purged_replies(SimulatedModem& modem) {
    // The purge has to come first, because the answer read next holds the replies that it
    // discards. Each call therefore empties the pending replies, and a second call does not see
    // them again.
    modem.purge_input(0);
    return modem.answer().bytes;
}

TEST(SimulatedModem, IdleModemAnswersTheSignatureWithoutCarrier) {
    SimulatedModem modem(false, "m", nullptr);
    EXPECT_EQ(modem.initialise(0, 0), FOSSIL_SIGNATURE);
    EXPECT_TRUE(modem.initialised());
    EXPECT_TRUE(modem.dtr());
    EXPECT_EQ(modem.status(0), IDLE_STATUS);
    EXPECT_FALSE(modem.off_hook());
}

TEST(SimulatedModem, CallInProgressHasCarrierAndIsOffHook) {
    SimulatedModem modem(true, "m", nullptr);
    EXPECT_EQ(modem.initialise(0, 0), FOSSIL_SIGNATURE);
    // A literal checks the bit values themselves, which the named constants would hide: 0x6000 is
    // output room plus output empty, 0x0080 is carrier and 0x0008 is the bit that is always set.
    EXPECT_EQ(modem.status(0), 0x6088);
    EXPECT_TRUE(modem.off_hook());
}

// The line is given without its ending, which the test adds. The hook state alone cannot tell a
// command that ends on hook from an ignored line, so the reply is expected separately.
struct CommandCase {
    const char* name;
    const char* line;
    bool off_hook_after;
    bool replied;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, SetsTheHookAndReplies) {
    SimulatedModem modem(false, "m", nullptr);
    modem.initialise(0, 0);
    send(modem, std::string(GetParam().line) + "\r\n");
    EXPECT_EQ(modem.off_hook(), GetParam().off_hook_after);
    EXPECT_EQ(purged_replies(modem), GetParam().replied ? "OK\r\n" : "");
    // The purge just made empties the replies, not this record: the line remains with its CR LF,
    // even where it was ignored as a command.
    EXPECT_EQ(modem.received(), std::string(GetParam().line) + "\r\n");
}

// ATZH1 shows that H1 still counts after another command. H1 without AT changes nothing and gets
// no OK, and neither does a bare CR LF.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLine,
                         ::testing::Values(CommandCase{"OffHook", "ATH1", true, true},
                                           CommandCase{"LowerCase", "ath1", true, true},
                                           CommandCase{"AfterAnotherCommand", "ATZH1", true, true},
                                           CommandCase{"OnHook", "ATH0", false, true},
                                           CommandCase{"HWithoutDigit", "ATH", false, true},
                                           CommandCase{"Attention", "AT", false, true},
                                           CommandCase{"NoAttention", "H1", false, false},
                                           CommandCase{"EmptyLine", "", false, false}),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique within the suite.
                             return std::string(info.param.name);
                         });

TEST(SimulatedModem, ReplyShowsInStatusUntilPurged) {
    SimulatedModem modem(false, "m", nullptr);
    modem.initialise(0, 0);
    // The carriage return alone completes the command; no line feed is needed for the reply.
    send(modem, "ATH1\r");
    EXPECT_EQ(modem.status(0) & 0x0100, 0x0100);
    EXPECT_EQ(purged_replies(modem), "OK\r\n");
    EXPECT_EQ(modem.status(0), IDLE_STATUS);
}

TEST(SimulatedModem, OffHookThenOnHookAgain) {
    RecordingNotes notes;
    SimulatedModem modem(false, "simulated modem on driver port 2", &notes);
    modem.initialise(0, 0);
    send(modem, "ATH1\r\n");
    send(modem, "ATH0\r\n");
    EXPECT_FALSE(modem.off_hook());
    // Exact equality also proves that initialise adds no note and that each hook change is told
    // once, prefixed with the name given to the constructor.
    EXPECT_EQ(notes.notes, (std::vector<std::string>{"simulated modem on driver port 2: off hook",
                                                     "simulated modem on driver port 2: on hook"}));
    // Replies add up until a purge, and the line feed left after the first command neither earns a
    // reply nor spoils the second command.
    EXPECT_EQ(purged_replies(modem), "OK\r\nOK\r\n");
}

TEST(SimulatedModem, TakesNoCommandWhileDtrIsLow) {
    SimulatedModem modem(false, "m", nullptr);
    modem.initialise(0, 0);
    modem.set_dtr(0, 0);
    EXPECT_FALSE(modem.dtr());
    send(modem, "ATH1\r\n");
    EXPECT_FALSE(modem.off_hook());
    EXPECT_EQ(purged_replies(modem), "");
    modem.set_dtr(0, 1);
    // The command is sent anew once DTR is up; the same text sent while it was low had no effect
    // and drew no reply.
    send(modem, "ATH1\r\n");
    EXPECT_TRUE(modem.off_hook());
}

TEST(SimulatedModem, DroppingDtrEndsTheCall) {
    SimulatedModem modem(true, "m", nullptr);
    modem.initialise(0, 0);
    modem.set_dtr(0, 0);
    // Only the carrier bit is masked out, so the check does not depend on the rest of the status
    // word.
    EXPECT_EQ(modem.status(0) & CARRIER_DETECT, 0);
    EXPECT_FALSE(modem.off_hook());
}

TEST(SimulatedModem, KeepsDtrAndStateOverDeinitialise) {
    SimulatedModem modem(false, "m", nullptr);
    modem.initialise(0, 0);
    send(modem, "ATH1\r\n");
    modem.deinitialise(0);
    EXPECT_FALSE(modem.initialised());
    EXPECT_TRUE(modem.dtr());
    EXPECT_TRUE(modem.off_hook());
}

TEST(SimulatedModem, KeepsLineParametersAndFlowControl) {
    SimulatedModem modem(false, "m", nullptr);
    modem.initialise(0, 0);
    // The call returns the status word, not the parameters, which are read back unchanged through
    // their own accessor below.
    EXPECT_EQ(modem.set_line_parameters(0, 0xE3), IDLE_STATUS);
    modem.set_flow_control(0, 0x02);
    EXPECT_EQ(modem.line_parameters(), 0xE3);
    EXPECT_EQ(modem.flow_control(), 0x02);
    EXPECT_FALSE(modem.device_fault(0));
}

}  // namespace
}  // namespace linegate::linux_platform
