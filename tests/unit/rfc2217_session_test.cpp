// The Telnet and COM-PORT-OPTION side of a network port without a socket:
// option negotiation in every order a server may choose, IAC doubled and
// undone, replies split at every byte, and hostile streams (cut-off, huge or
// endless subnegotiations, option storms) that end with bounded state.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/network/rfc2217_session.h"

namespace linegate::linux_platform {
namespace {

using namespace telnet;
using Bytes = std::vector<std::uint8_t>;
using Kind = Rfc2217Session::NoteKind;
using Acceptance = Rfc2217Session::Acceptance;

// The left operand is taken by value, so appending to it leaves the caller's vector alone. That
// lets streams be chained, as in Bytes{'A'} + sb(...) + sb(...), even when the first operand is a
// constant such as SER2NET_OPENING.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the pending bytes without consuming them, so a test can look at the output and still have
// the session hold it.
Bytes output_of(const Rfc2217Session& session) {
    return Bytes(session.output(), session.output() + session.output_size());
}

// The copy has to be made before consume_output(), which takes the bytes out of the session. Tests
// also call this just to discard the opening offers or a negotiation answer, so that the next
// comparison starts from an empty output.
Bytes take_output(Rfc2217Session& session) {
    Bytes out = output_of(session);
    session.consume_output(out.size());
    return out;
}

void feed(Rfc2217Session& session, const Bytes& bytes) {
    session.receive(bytes.data(), bytes.size());
}

// Builds a complete COM-PORT-OPTION subnegotiation. It takes seven bytes for an ordinary value and
// eight when the value is 255, because that byte is doubled. The command byte is not doubled here,
// so callers must not pass 255 as the command.
Bytes sb(std::uint8_t command, std::uint8_t value) {
    Bytes bytes = {IAC, SB, COM_PORT_OPTION, command};
    if (value == IAC) {
        bytes.push_back(IAC);
    }
    bytes.push_back(value);
    bytes.push_back(IAC);
    bytes.push_back(SE);
    return bytes;
}

// The order matters, because OpensWithItsOffers compares the output byte for byte. These are five
// offers of three bytes, and the test of output taken in part relies on those sizes.
const Bytes OPENING = {IAC, WILL, COM_PORT_OPTION,   IAC, WILL, BINARY,           IAC, DO, BINARY,
                       IAC, WILL, SUPPRESS_GO_AHEAD, IAC, DO,   SUPPRESS_GO_AHEAD};

// What ser2net 4.3 sends as soon as a client connects.
const Bytes SER2NET_OPENING = {IAC, WILL, SUPPRESS_GO_AHEAD,
                               IAC, DO,   SUPPRESS_GO_AHEAD,
                               IAC, WILL, ECHO_OPTION,
                               IAC, DONT, ECHO_OPTION,
                               IAC, DO,   BINARY,
                               IAC, WILL, BINARY,
                               IAC, DO,   COM_PORT_OPTION};

// Turns bytes into decimal text, each number followed by a space, so that a failed comparison
// prints protocol values that can be read: {IAC, SE} becomes "255 240 ".
std::string describe(const Bytes& bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        text += std::to_string(b) + " ";
    }
    return text;
}

// Finds whether at least one note matches both kind and option. It says nothing about duplicates,
// so the tests that care about "once" check note_count() as well.
bool has_note(const Rfc2217Session& session, Kind kind, std::uint8_t option) {
    for (std::size_t i = 0; i < session.note_count(); ++i) {
        if (session.note(i).kind == kind && session.note(i).option == option) {
            return true;
        }
    }
    return false;
}

// start() alone has to queue the offers, with nothing received yet. The option stays pending until
// the server replies, and a command queued in that state is turned down.
TEST(Rfc2217Session, OpensWithItsOffers) {
    Rfc2217Session session;
    session.start();
    EXPECT_EQ(output_of(session), OPENING);
    EXPECT_EQ(session.com_port(), Acceptance::pending);
    // No COM-PORT-OPTION command before the server has taken the option.
    EXPECT_FALSE(session.queue_command(SET_CONTROL, CONTROL_DTR_ON));
}

// What the server sends after the opening offers, what the client must answer,
// and where COM-PORT-OPTION ends up.
struct NegotiationCase {
    // Becomes the last part of the test's name through the lambda given to the instantiation, so
    // it must be unique in the suite and hold only characters GoogleTest accepts in names.
    const char* name;
    Bytes from_server;
    // What the session must queue after its opening offers have been taken away. Empty means it
    // must stay silent, which is right when the server merely replies to an offer or repeats
    // itself.
    Bytes answer;
    Acceptance com_port;
    // Follows the server's DO BINARY or DONT BINARY, since that direction is the client's to send
    // in. The next field follows WILL BINARY or WONT BINARY, so one can be true while the other is
    // false.
    bool binary_out;
    bool binary_in;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the contents of the struct.
void PrintTo(const NegotiationCase& c, std::ostream* os) {
    *os << c.name;
}

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

// The opening offers are taken out first, so what is left in the output after the feed is purely
// the reaction to from_server. Silence towards replies and repeats is what keeps two Telnet ends
// from answering each other for ever.
TEST_P(Negotiation, AnswersOnlyWhatChangesAState) {
    const NegotiationCase& c = GetParam();
    Rfc2217Session session;
    session.start();
    take_output(session);
    feed(session, c.from_server);
    EXPECT_EQ(describe(output_of(session)), describe(c.answer));
    EXPECT_EQ(session.com_port(), c.com_port);
    EXPECT_EQ(session.binary_out(), c.binary_out);
    EXPECT_EQ(session.binary_in(), c.binary_in);
    EXPECT_FALSE(session.overflowed());
}

// A reply to an offer gets no answer, but a later change does. In TakesComPortBackLater, DO
// accepts the client's WILL silently, then DONT alters an agreed state and draws one WONT. In
// RefusesBinaryBothWays, the same kind of refusal meets an offer still pending and draws nothing.
// In AsksForOptionsNotDone, the option byte 255 stands undoubled, since the byte after DO is an
// option whatever its value.
INSTANTIATE_TEST_SUITE_P(
    Orders, Negotiation,
    ::testing::Values(
        NegotiationCase{"AcceptsAll",
                        {IAC, DO, COM_PORT_OPTION, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO,
                         SUPPRESS_GO_AHEAD, IAC, WILL, SUPPRESS_GO_AHEAD},
                        {},
                        Acceptance::accepted,
                        true,
                        true},
        // ser2net offers before it has seen the client's offers: its DO and
        // WILL answer ours, its WILL ECHO_OPTION is refused.
        NegotiationCase{"Ser2netOpening",
                        SER2NET_OPENING,
                        {IAC, DONT, ECHO_OPTION},
                        Acceptance::accepted,
                        true,
                        true},
        NegotiationCase{
            "RefusesComPort", {IAC, DONT, COM_PORT_OPTION}, {}, Acceptance::refused, false, false},
        NegotiationCase{"RefusesBinaryBothWays",
                        {IAC, DONT, BINARY, IAC, WONT, BINARY, IAC, DO, COM_PORT_OPTION},
                        {},
                        Acceptance::accepted,
                        false,
                        false},
        NegotiationCase{"RepeatsItselfWithoutALoop",
                        {IAC, DO, COM_PORT_OPTION, IAC, DO, COM_PORT_OPTION, IAC, WILL, BINARY, IAC,
                         WILL, BINARY, IAC, DONT, ECHO_OPTION, IAC, WONT, ECHO_OPTION},
                        {},
                        Acceptance::accepted,
                        false,
                        true},
        NegotiationCase{"OffersComPortItself",
                        {IAC, WILL, COM_PORT_OPTION, IAC, DO, COM_PORT_OPTION},
                        {IAC, DO, COM_PORT_OPTION},
                        Acceptance::accepted,
                        false,
                        false},
        NegotiationCase{
            "AsksForOptionsNotDone",
            {IAC, DO, 24, IAC, WILL, ECHO_OPTION, IAC, DO, 31, IAC, WILL, 200, IAC, DO, 255},
            {IAC, WONT, 24, IAC, DONT, ECHO_OPTION, IAC, WONT, 31, IAC, DONT, 200, IAC, WONT, 255},
            Acceptance::pending,
            false,
            false},
        NegotiationCase{"TakesComPortBackLater",
                        {IAC, DO, COM_PORT_OPTION, IAC, DONT, COM_PORT_OPTION},
                        {IAC, WONT, COM_PORT_OPTION},
                        Acceptance::refused,
                        false,
                        false},
        NegotiationCase{"SwitchesBinaryOffLater",
                        {IAC, WILL, BINARY, IAC, WONT, BINARY, IAC, DO, BINARY, IAC, DONT, BINARY},
                        {IAC, DONT, BINARY, IAC, WONT, BINARY},
                        Acceptance::pending,
                        false,
                        false},
        // Commands that carry no option, and an SE out of place, change nothing.
        NegotiationCase{"OtherCommandsIgnored",
                        {IAC, 241, IAC, 249, IAC, SE, IAC, 242, IAC, 246, IAC, DO, COM_PORT_OPTION},
                        {},
                        Acceptance::accepted,
                        false,
                        false}),
    [](const ::testing::TestParamInfo<NegotiationCase>& info) { return info.param.name; });

TEST(Rfc2217Session, NotesRefusalsOncePerOption) {
    Rfc2217Session session;
    session.start();
    // Four requests lead to three notes, because the second WILL ECHO_OPTION repeats a refusal
    // already noted. COM_PORT_OPTION counts as refused_ours since start() had offered it, while
    // the other two were asked for by the server.
    feed(session,
         {IAC, DONT, COM_PORT_OPTION, IAC, WILL, ECHO_OPTION, IAC, WILL, ECHO_OPTION, IAC, DO, 24});
    EXPECT_TRUE(has_note(session, Kind::refused_ours, COM_PORT_OPTION));
    EXPECT_TRUE(has_note(session, Kind::refused_theirs, ECHO_OPTION));
    EXPECT_TRUE(has_note(session, Kind::refused_theirs, 24));
    EXPECT_EQ(session.note_count(), 3u);
}

TEST(Rfc2217Session, DoublesIacInDataAndCommands) {
    Rfc2217Session session;
    // The option must be agreed before queue_command() accepts anything. Whatever the session
    // queues in reply to this DO is dropped so that it does not mix with the bytes compared below.
    feed(session, {IAC, DO, COM_PORT_OPTION});
    take_output(session);
    ASSERT_TRUE(session.queue_data('A'));
    ASSERT_TRUE(session.queue_data(IAC));
    ASSERT_TRUE(session.queue_command(SET_MODEMSTATE_MASK, IAC));
    ASSERT_TRUE(session.queue_command(SET_CONTROL, CONTROL_DTR_OFF));
    // Both kinds of doubling appear in the expected bytes: the data byte 255 takes two places, and
    // the mask value 255 makes its command eight bytes long instead of seven.
    EXPECT_EQ(describe(output_of(session)),
              describe(Bytes{'A', IAC, IAC} + sb(SET_MODEMSTATE_MASK, IAC) +
                       sb(SET_CONTROL, CONTROL_DTR_OFF)));
}

TEST(Rfc2217Session, QueuesACommandWholeOrNotAtAll) {
    // The command below is seven bytes long, so these rooms are one too few, an exact fit and one
    // to spare.
    for (std::size_t room : {std::size_t{6}, std::size_t{7}, std::size_t{8}}) {
        Rfc2217Session session;
        feed(session, {IAC, DO, COM_PORT_OPTION});
        take_output(session);
        // Each 'z' takes exactly one byte, so the loop stops with precisely `room` bytes free. A
        // byte of 255 would take two and could step past the mark.
        while (Rfc2217Session::OUTPUT_CAPACITY - session.output_size() > room) {
            ASSERT_TRUE(session.queue_data('z'));
        }
        const std::size_t before = session.output_size();
        const bool queued = session.queue_command(SET_CONTROL, CONTROL_DTR_ON);
        EXPECT_EQ(queued, room >= 7) << room;
        // When there is too little room the size must not move at all: a command cut short would
        // leave the server inside an unfinished subnegotiation, and it would take later data as
        // part of it.
        EXPECT_EQ(session.output_size(), before + (queued ? 7 : 0)) << room;
        // A command turned down for lack of room is reported through the return value and does not
        // set the overflow flag, unlike negotiation answers that cannot be stored.
        EXPECT_FALSE(session.overflowed());
    }
}

TEST(Rfc2217Session, UndoesIacInWhatIsRead) {
    Rfc2217Session session;
    // Eight bytes on the wire become five of data: 'O', 255, 'K', 255, 255. The run of four IACs
    // must pair up as two values.
    feed(session, {'O', IAC, IAC, 'K', IAC, IAC, IAC, IAC});
    EXPECT_EQ(session.data_waiting(), 5u);
    // This is an ASSERT because the lines below index up to element 4, which must exist.
    ASSERT_EQ(session.first_data_size(), 5u);
    EXPECT_EQ(session.first_data()[1], IAC);
    EXPECT_EQ(session.first_data()[4], IAC);
    // A doubled IAC inside a subnegotiation is one 255 of its value.
    feed(session, sb(SERVER_OFFSET + NOTIFY_MODEMSTATE, IAC));
    EXPECT_EQ(session.modem_reports(), 1u);
    EXPECT_EQ(session.modem_state(), IAC);
    // The report was fed while data was waiting, and the count is still five: subnegotiation bytes
    // do not leak into the data.
    EXPECT_EQ(session.data_waiting(), 5u);
    session.drop_data();
    EXPECT_EQ(session.data_waiting(), 0u);
}

TEST(Rfc2217Session, KeepsTheServersAnswers) {
    Rfc2217Session session;
    // Two SET_CONTROL answers, 9 and then 8, are sent so that the count and the stored value can
    // be told apart: the count reaches 2 and the latest value, 8, replaces the first.
    feed(session, sb(SERVER_OFFSET + NOTIFY_MODEMSTATE, 0xB0) + sb(SERVER_OFFSET + SET_CONTROL, 9) +
                      sb(SERVER_OFFSET + SET_CONTROL, 8) + sb(SERVER_OFFSET + PURGE_DATA, 1) +
                      sb(SERVER_OFFSET + NOTIFY_LINESTATE, 0x60) +
                      sb(SERVER_OFFSET + SET_MODEMSTATE_MASK, 0xFF));
    EXPECT_EQ(session.modem_state(), 0xB0);
    EXPECT_EQ(session.modem_reports(), 1u);
    EXPECT_EQ(session.control_answers(), 2u);
    EXPECT_EQ(session.control_answer(), 8);
    EXPECT_EQ(session.purge_answers(), 1u);
    // The line-state and mask answers have no accessor checked here, but they must be recognised
    // as known commands and so leave no note.
    EXPECT_EQ(session.note_count(), 0u);
    feed(session, sb(SERVER_OFFSET + FLOWCONTROL_SUSPEND, 0));
    EXPECT_TRUE(session.suspended());
    feed(session, sb(SERVER_OFFSET + FLOWCONTROL_RESUME, 0));
    EXPECT_FALSE(session.suspended());
    // An unknown command in a well-formed subnegotiation is noted under COM_PORT_OPTION, the
    // option that carried it, not under the command's own number.
    feed(session, sb(SERVER_OFFSET + 77, 0));
    EXPECT_TRUE(has_note(session, Kind::unknown_command, COM_PORT_OPTION));
}

// A stream with every kind of piece, fed whole and then split in two at every
// byte and fed byte by byte: the outcome is the same.
TEST(Rfc2217Session, SplitReadsAtEveryByteGiveTheSameOutcome) {
    // The pieces are chosen so that a split can fall in each parser state: between two doubled
    // IACs, between a verb and its option, inside a value, and inside a subnegotiation of another
    // option that has to be skipped.
    const Bytes stream = SER2NET_OPENING + Bytes{'h', 'i', IAC, IAC, '\r', '\n'} +
                         sb(SERVER_OFFSET + NOTIFY_MODEMSTATE, 0x33) +
                         sb(SERVER_OFFSET + SET_CONTROL, IAC) + Bytes{IAC, 241, IAC, DO, 24} +
                         sb(SERVER_OFFSET + PURGE_DATA, 1) + Bytes{IAC, SB, 24, 1, 2, IAC, SE} +
                         sb(SERVER_OFFSET + NOTIFY_MODEMSTATE, 0x80) + Bytes{'x'};
    // Folds the pending output, answers, counters and negotiation state into one string, so that a
    // single comparison covers them all and a mismatch shows both sides.
    auto outcome = [](const Rfc2217Session& s) {
        return describe(output_of(s)) + "| " + std::to_string(s.modem_state()) + " " +
               std::to_string(s.modem_reports()) + " " + std::to_string(s.control_answer()) + " " +
               std::to_string(s.control_answers()) + " " + std::to_string(s.purge_answers()) + " " +
               std::to_string(s.data_waiting()) + " " +
               std::to_string(static_cast<int>(s.com_port())) + " " +
               std::to_string(s.note_count());
    };
    Rfc2217Session whole;
    whole.start();
    feed(whole, stream);
    const std::string expected = outcome(whole);
    // These fixed values are needed besides the comparisons, which would also pass if every way of
    // feeding were wrong in the same way. The six data bytes are 'h', 'i', one 255, '\r', '\n' and
    // 'x'.
    EXPECT_EQ(whole.modem_state(), 0x80);
    EXPECT_EQ(whole.modem_reports(), 2u);
    EXPECT_EQ(whole.control_answer(), IAC);
    EXPECT_EQ(whole.data_waiting(), 6u);
    // The bound is inclusive, so the first and last rounds feed one empty part. A receive of zero
    // bytes must therefore change nothing.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        Rfc2217Session parts;
        parts.start();
        parts.receive(stream.data(), split);
        parts.receive(stream.data() + split, stream.size() - split);
        ASSERT_EQ(outcome(parts), expected) << "split at " << split;
    }
    Rfc2217Session bytewise;
    bytewise.start();
    for (std::uint8_t b : stream) {
        bytewise.receive(&b, 1);
    }
    EXPECT_EQ(outcome(bytewise), expected);
}

// Subnegotiations that are not what they should be: each is dropped with a
// note, and what follows is read as usual.
struct BadSubnegotiation {
    const char* name;
    Bytes bytes;
    // Looked up together with COM_PORT_OPTION, so each case must break a subnegotiation of that
    // option and not of another.
    Kind note;
};

void PrintTo(const BadSubnegotiation& c, std::ostream* os) {
    *os << c.name;
}

class BadSubnegotiations : public ::testing::TestWithParam<BadSubnegotiation> {};

TEST_P(BadSubnegotiations, AreDroppedAndTheStreamGoesOn) {
    Rfc2217Session session;
    feed(session, GetParam().bytes);
    // Neither counter may move: a broken subnegotiation must not be applied in part, even when it
    // begins with a valid command and value, as the overlong cases do.
    EXPECT_EQ(session.modem_reports(), 0u);
    EXPECT_EQ(session.control_answers(), 0u);
    EXPECT_TRUE(has_note(session, GetParam().note, COM_PORT_OPTION));
    // A valid report right after the bad input shows that the parser has returned to its normal
    // state and is not still skipping.
    feed(session, sb(SERVER_OFFSET + NOTIFY_MODEMSTATE, 0x80));
    EXPECT_EQ(session.modem_reports(), 1u);
    EXPECT_EQ(session.modem_state(), 0x80);
}

// The length counts the bytes after the option, command and value included, so the whole stream is
// length + 5 bytes. It must be at least 2, or the resize would cut off the command or value. With
// 10 there are two given bytes and eight of fill.
Bytes huge_subnegotiation(std::size_t length) {
    Bytes bytes = {IAC, SB, COM_PORT_OPTION, SERVER_OFFSET + NOTIFY_MODEMSTATE, 0x80};
    bytes.resize(length + 3, 'z');
    bytes.push_back(IAC);
    bytes.push_back(SE);
    return bytes;
}

// In CutOffByACommand, the IAC WILL arrives before any IAC SE and ends the subnegotiation early.
// NoValue and TwoValues sit on either side of the single value that a command carries.
// OneByteTooLong goes just past the capacity, and its partner that just fits is tested below.
INSTANTIATE_TEST_SUITE_P(
    Hostile, BadSubnegotiations,
    ::testing::Values(
        BadSubnegotiation{
            "CutOffByACommand",
            {IAC, SB, COM_PORT_OPTION, SERVER_OFFSET + NOTIFY_MODEMSTATE, IAC, WILL, ECHO_OPTION},
            Kind::malformed},
        BadSubnegotiation{"Empty", {IAC, SB, COM_PORT_OPTION, IAC, SE}, Kind::malformed},
        BadSubnegotiation{"NoValue",
                          {IAC, SB, COM_PORT_OPTION, SERVER_OFFSET + NOTIFY_MODEMSTATE, IAC, SE},
                          Kind::malformed},
        BadSubnegotiation{"TwoValues",
                          {IAC, SB, COM_PORT_OPTION, SERVER_OFFSET + SET_CONTROL, 8, 8, IAC, SE},
                          Kind::malformed},
        BadSubnegotiation{"OneByteTooLong",
                          huge_subnegotiation(Rfc2217Session::SUBNEGOTIATION_CAPACITY + 1),
                          Kind::overlong},
        BadSubnegotiation{"AMegabyte", huge_subnegotiation(1 << 20), Kind::overlong}),
    [](const ::testing::TestParamInfo<BadSubnegotiation>& info) { return info.param.name; });

TEST(Rfc2217Session, TakesASubnegotiationThatJustFits) {
    Rfc2217Session session;
    // Another option than COM-PORT-OPTION carries this payload: there, the extra bytes after the
    // value would earn a malformed note and hide what the length itself does.
    Bytes bytes = {IAC, SB, 24};
    bytes.resize(3 + Rfc2217Session::SUBNEGOTIATION_CAPACITY, 'z');
    bytes.push_back(IAC);
    bytes.push_back(SE);
    feed(session, bytes);
    EXPECT_EQ(session.note_count(), 0u);
}

TEST(Rfc2217Session, AnEndlessSubnegotiationSwallowsEverythingAndNothingGrows) {
    Rfc2217Session session;
    session.start();
    take_output(session);
    feed(session, {IAC, SB, COM_PORT_OPTION});
    // The doubled IAC must stay part of the payload and not end it, and the bytes after it, which
    // look like a modem report, must not be read as one. Each chunk is 4100 bytes, so the loop
    // feeds a little over a megabyte.
    const Bytes chunk = Bytes(4096, 'z') + Bytes{IAC, IAC, SERVER_OFFSET + NOTIFY_MODEMSTATE, 0x80};
    for (int i = 0; i < 256; ++i) {
        feed(session, chunk);
    }
    EXPECT_EQ(session.output_size(), 0u);
    EXPECT_EQ(session.modem_reports(), 0u);
    EXPECT_EQ(session.data_waiting(), 0u);
    // No note yet, although the capacity was passed long ago: the length is not reported while the
    // subnegotiation is still open.
    EXPECT_EQ(session.note_count(), 0u);
}

TEST(Rfc2217Session, AnOptionStormThatIsNotReadFillsTheBufferAndStops) {
    Rfc2217Session session;
    Bytes storm;
    for (int i = 0; i < 10000; ++i) {
        // Cycles through the fifty options 100 to 149, none of which the session supports. The
        // output is never consumed, so the refusals, 30000 bytes if all were kept, pile up against
        // OUTPUT_CAPACITY.
        storm.insert(storm.end(), {IAC, DO, static_cast<std::uint8_t>(100 + i % 50)});
    }
    feed(session, storm);
    EXPECT_TRUE(session.overflowed());
    EXPECT_LE(session.output_size(), Rfc2217Session::OUTPUT_CAPACITY);
    EXPECT_EQ(session.output_size() % 3, 0u);  // no answer is cut in two
    // Fifty options, each noted once, in a list that does not grow.
    EXPECT_EQ(session.note_count(), Rfc2217Session::NOTE_CAPACITY);
    // Refusals that found no place in the list are counted, and repeats of those options do not
    // raise the count again. Otherwise it would run into the thousands over 10000 requests.
    EXPECT_EQ(session.notes_lost(), 50u - Rfc2217Session::NOTE_CAPACITY);
}

TEST(Rfc2217Session, AnOptionStormThatIsReadIsAnsweredOncePerRequest) {
    Rfc2217Session session;
    for (int i = 0; i < 10000; ++i) {
        // Option 37 is never agreed, so each new request needs a fresh refusal, WONT for the DO
        // and DONT for the WILL. Taking the output every round keeps the buffer from filling. Both
        // directions share one note.
        feed(session, {IAC, DO, 37, IAC, WILL, 37});
        ASSERT_EQ(describe(take_output(session)), describe({IAC, WONT, 37, IAC, DONT, 37}));
    }
    EXPECT_FALSE(session.overflowed());
    EXPECT_EQ(session.note_count(), 1u);  // option 37 refused, noted once
}

// The flow-control settings a server may answer to the request, and nothing else.
TEST(Rfc2217Session, OnlyTheOutboundFlowControlSettingsCanBeSetBack) {
    std::string settable;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int value = 0; value < 256; ++value) {
        if (is_outbound_flow_control(static_cast<std::uint8_t>(value))) {
            settable += std::to_string(value) + " ";
        }
    }
    // The accepted settings are spelled out as text, so a value wrongly added or missing shows up
    // by number. Zero is not among them: it is the value used to request the setting, as the
    // encoding test below shows.
    EXPECT_EQ(settable, "1 2 3 17 19 ");
}

// The restore is encoded apart from the session (a signal handler sends it):
// the same bytes as the session queues, 255 doubled.
TEST(Rfc2217Session, ACommandEncodedApartIsTheOneTheSessionQueues) {
    for (int value : {0, 1, 3, 19, 254, 255}) {
        // The command 255 checks that the command byte is doubled like the value. With both at 255
        // the encoding is at its longest, nine bytes: three to open, two for each doubled byte,
        // two to close. The braces make both list elements int, as the deduced list type needs.
        for (int command : {int{SET_CONTROL}, 255}) {
            Rfc2217Session session;
            session.start();
            feed(session, {IAC, DO, COM_PORT_OPTION});
            take_output(session);
            ASSERT_TRUE(session.queue_command(static_cast<std::uint8_t>(command),
                                              static_cast<std::uint8_t>(value)));
            // The encoder gets no size for this buffer, so the constant has to cover that longest
            // case. The returned size tells how much of it was written.
            std::uint8_t bytes[COM_PORT_COMMAND_CAPACITY];
            const std::size_t size = encode_com_port_command(
                static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(value), bytes);
            EXPECT_EQ(describe(Bytes(bytes, bytes + size)), describe(take_output(session)))
                << command << " " << value;
        }
    }
    std::uint8_t request[COM_PORT_COMMAND_CAPACITY];
    const std::size_t size =
        encode_com_port_command(SET_CONTROL, CONTROL_REQUEST_FLOW_CONTROL, request);
    EXPECT_EQ(describe(Bytes(request, request + size)),
              describe({IAC, SB, COM_PORT_OPTION, SET_CONTROL, 0, IAC, SE}));
}

// The suite is instantiated without a name generator, so the descriptions may hold spaces and
// apostrophes. They appear in the output through operator<<.
struct ScanCase {
    const char* what;
    Bytes stream;
    std::uint32_t answers;
    // The value of the latest counted answer, or 0 when none was counted. The count has to be read
    // with it, since an answer may itself carry 0.
    std::uint8_t last;
};

std::ostream& operator<<(std::ostream& out, const ScanCase& c) {
    return out << c.what;
}

class ControlAnswerScan : public testing::TestWithParam<ScanCase> {};

// Each stream fed whole, split at every byte and byte by byte.
TEST_P(ControlAnswerScan, CountsTheSetControlAnswersOnly) {
    const ScanCase& c = GetParam();
    // A fresh scanner for each split keeps the counts independent. Whatever the scanner must
    // remember between calls, such as a lone IAC at the end of the first part, is put to the test
    // by some split.
    for (std::size_t split = 0; split <= c.stream.size(); ++split) {
        ControlAnswerScanner scanner;
        scanner.receive(c.stream.data(), split);
        scanner.receive(c.stream.data() + split, c.stream.size() - split);
        ASSERT_EQ(scanner.answers(), c.answers) << "split at " << split;
        ASSERT_EQ(scanner.last_answer(), c.last) << "split at " << split;
    }
    ControlAnswerScanner bytewise;
    for (std::uint8_t b : c.stream) {
        bytewise.receive(&b, 1);
    }
    EXPECT_EQ(bytewise.answers(), c.answers);
}

// Placed after or between other pieces below, this shows that the scanner finds its place again
// and still counts a good answer.
const Bytes CONTROL_3 = sb(SERVER_OFFSET + SET_CONTROL, 3);

// An answer counts once IAC SE closes it with exactly one value. In "cut off by a command" the
// value 3 has already come when IAC 241 breaks in, so just the complete answer after it counts. In
// "cut off by a subnegotiation" the IAC SB starts afresh, giving one answer with value 2. In "its
// bytes as data" the first two IACs form a data byte, so the SB after them opens nothing.
INSTANTIATE_TEST_SUITE_P(
    Streams, ControlAnswerScan,
    testing::Values(
        ScanCase{"one answer", CONTROL_3, 1, 3},
        ScanCase{"255 doubled", sb(SERVER_OFFSET + SET_CONTROL, IAC), 1, IAC},
        ScanCase{"after data and other answers",
                 Bytes{'O', 'K', IAC, IAC} + sb(SERVER_OFFSET + NOTIFY_MODEMSTATE, 0xB0) +
                     sb(SERVER_OFFSET + PURGE_DATA, 1) + CONTROL_3 +
                     sb(SERVER_OFFSET + SET_CONTROL, 1),
                 2, 1},
        ScanCase{"its bytes as data", Bytes{IAC, IAC, SB, COM_PORT_OPTION, 105, 3, IAC, SE}, 0, 0},
        ScanCase{"SB as a negotiated option", Bytes{IAC, DO, SB, COM_PORT_OPTION, 105, 3, IAC, SE},
                 0, 0},
        ScanCase{"negotiation around it", Bytes{IAC, WILL, SB} + CONTROL_3 + Bytes{IAC, DONT, 1}, 1,
                 3},
        ScanCase{"another option", Bytes{IAC, SB, 24, 105, 3, IAC, SE}, 0, 0},
        ScanCase{"the client's own command", sb(SET_CONTROL, 3), 0, 0},
        ScanCase{"too long", Bytes{IAC, SB, COM_PORT_OPTION, 105, 3, 3, IAC, SE}, 0, 0},
        ScanCase{"too short", Bytes{IAC, SB, COM_PORT_OPTION, 105, IAC, SE}, 0, 0},
        ScanCase{
            "cut off by a subnegotiation",
            Bytes{IAC, SB, COM_PORT_OPTION, 105, IAC} + Bytes{SB, COM_PORT_OPTION, 105, 2, IAC, SE},
            1, 2},
        ScanCase{"cut off by a command",
                 Bytes{IAC, SB, COM_PORT_OPTION, 105, 3, IAC, 241} + CONTROL_3, 1, 3}));

// On any stream read from the start of a connection, the scanner and the
// session agree on the SET-CONTROL answers: streams drawn from the bytes that
// matter, with a fixed seed.
TEST(Rfc2217Session, TheScannerAgreesWithTheSessionOnEveryStream) {
    // The elements are single bytes, so sizeof gives their number, 11, and must be divided if the
    // type is ever widened. A small alphabet makes IAC sequences and complete answers far more
    // frequent than uniformly random bytes would.
    const std::uint8_t alphabet[] = {IAC, SB,  SE, WILL, DONT, COM_PORT_OPTION,
                                     105, 107, 3,  'x',  241};
    std::uint32_t seed = 12345;
    for (int round = 0; round < 20000; ++round) {
        Bytes stream;
        // Unsigned arithmetic wraps modulo 2^32, so the same streams come up on each platform. The
        // draws use the upper bits because the low bits of such a generator repeat after short
        // periods.
        seed = seed * 1103515245u + 12345u;
        // Gives 1 to 40 bytes. That is enough for several eight-byte answers in a row, and short
        // enough to read when a failure prints the stream.
        const std::size_t length = 1 + (seed >> 16) % 40;
        for (std::size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            stream.push_back(alphabet[(seed >> 16) % sizeof alphabet]);
        }
        Rfc2217Session session;
        feed(session, stream);
        ControlAnswerScanner scanner;
        scanner.receive(stream.data(), stream.size());
        ASSERT_EQ(scanner.answers(), session.control_answers()) << describe(stream);
        ASSERT_EQ(scanner.last_answer(), session.control_answer()) << describe(stream);
    }
}

// A command the socket took only in part leaves the stream cut until its
// rest has gone: a restore sent apart from the session must wait for that.
TEST(Rfc2217Session, TellsWhenTheOutputHasBeenTakenInPart) {
    Rfc2217Session session;
    session.start();  // five three-byte offers
    EXPECT_FALSE(session.output_cut());
    // Four bytes are the first offer and one byte of the second, so the stream stops inside a
    // negotiation. Two more bring the total to six, the end of the second offer. The output then
    // counts as uncut although three offers still wait: the boundary matters, not whether the
    // buffer is empty.
    session.consume_output(4);
    EXPECT_TRUE(session.output_cut());
    session.consume_output(2);
    EXPECT_FALSE(session.output_cut());
    feed(session, {IAC, DO, COM_PORT_OPTION});
    take_output(session);
    // Ten bytes are queued in all: seven for the command, two for the doubled IAC and one for 'A'.
    // The steps below stop at the end of each piece and once inside the doubled pair, where other
    // bytes sent next would be read together with the lone IAC.
    ASSERT_TRUE(session.queue_command(SET_CONTROL, CONTROL_DTR_OFF));
    ASSERT_TRUE(session.queue_data(IAC));
    ASSERT_TRUE(session.queue_data('A'));
    session.consume_output(7);  // the command whole
    EXPECT_FALSE(session.output_cut());
    session.consume_output(1);  // half of the doubled IAC
    EXPECT_TRUE(session.output_cut());
    session.consume_output(1);
    EXPECT_FALSE(session.output_cut());
    session.consume_output(1);
    EXPECT_FALSE(session.output_cut());
    EXPECT_EQ(session.output_size(), 0u);
}

}  // namespace
}  // namespace linegate::linux_platform
