// The network port driver against a fake terminal server on a loopback port
// of the test's own: the fake answers from inside the driver's poll and the
// clock is fake, so that time-outs take no real time. Covers the send path's
// bytes and commands, and the outcome of each kind of server that does not
// play along.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/network/rfc2217_address.h"
#include "platform/linux/network/rfc2217_driver.h"
#include "platform/linux/ports/driver_stack.h"
#include "platform/linux/ports/port_directory.h"
#include "platform/linux/process/cleanup.h"
#include "platform/linux/simulated/simulated_modem.h"
#include "support/driver_as.h"
#include "support/recording_notes.h"

namespace linegate::linux_platform {
namespace {

using namespace telnet;
using Bytes = std::vector<std::uint8_t>;

using fakes::RecordingNotes;

// What the fake server does; the defaults are those of a well-behaved server.
struct Behaviour {
    // offer() compares the greeting with exactly these three bytes. While it is the default, the
    // client's WILL COM-PORT-OPTION has been asked for already and gets no second DO.
    Bytes greeting = {IAC, DO, COM_PORT_OPTION};  // sent as soon as it has accepted
    bool answer_offers = true;                    // DO/WILL to the client's WILL/DO
    bool refuse_com_port = false;
    // Without the report the driver's initialise runs into its 3 s bound, unless the greeting
    // carries one of its own, as in TakesTheServersUnaskedReportToo.
    bool report_on_mask = true;  // NOTIFY-MODEMSTATE for SET-MODEMSTATE-MASK
    bool answer_control = true;
    bool answer_purge = true;
    // In RFC 2217's modem state 10h is CTS, 20h DSR and 80h the carrier. So 30h is a modem that is
    // ready with no call up, B0h the same with a carrier, and 10h one whose DSR is low.
    std::uint8_t modem_state = 0x30;
    // The answer to the request for the flow control (SET-CONTROL 0).
    std::uint8_t flow_found = CONTROL_HARDWARE_FLOW_CONTROL;
    // Leaves this SET-CONTROL value unanswered (-1: answers all).
    int ignore_control = -1;
    // Answers this SET-CONTROL value (-1: none) with `wrong_answer`.
    int wrong_answer_for = -1;
    // Goes out in place of the value asked for, still as a SET-CONTROL answer, so the driver sees
    // a well-formed reply that says something else.
    std::uint8_t wrong_answer = 0;
    // Closes the connection when this SET-CONTROL value comes (-1: never).
    int close_on_control = -1;
    // Closes the connection when a data byte comes.
    bool close_on_data = false;
    // step() returns right after such a close, so nothing the client sent is read or parsed.
    bool close_after_greeting = false;
    // Sent at every step of the server from the given SET-CONTROL value on (0: never),
    // or from the start.
    std::uint8_t spew_from_control = 0;
    bool spew_always = false;
    // Sent whole once per step, that is at each poll of the driver and at each direct step() of a
    // test. Clearing it is the way to stop the stream, since spewing_ is not reset once set.
    Bytes spew;
    // Everything the server sends goes out one byte a step, so that each of the
    // client's reads ends at a different byte.
    bool one_byte_a_step = false;
};

// A TCP socket bound to a free port of 127.0.0.1 (the kernel's choice), in
// `port`; listening when `listening`.
int loopback_socket(bool listening, std::uint16_t& port) {
    // Non-blocking, because server and driver share one thread: an accept that waited for a client
    // would hold up the very driver that is to connect.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address still has port 0 here, which makes the kernel choose; the number is known only
    // from the getsockname below.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listening) {
        // Listening before the driver runs lets the kernel complete the connection from the
        // backlog, so the driver's connect can succeed although accept4 comes later, in a step of
        // the server.
        listen(fd, 4);
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A loopback listener and the one connection it takes, driven one step at a
// time: read what the client sent, answer it as `behaviour` says.
class FakeServer {
  public:
    // port_ is handed over by reference and filled while listener_ is being initialised. Declared
    // after listener_, its own `= 0` would run later and wipe the number that entry() needs.
    FakeServer() : listener_(loopback_socket(true, port_)) {}
    ~FakeServer() {
        // close_connection() leaves -1 here, so a connection the server has closed itself is not
        // closed twice; its descriptor number may belong to something else by then.
        if (connection_ >= 0) {
            close(connection_);
        }
        close(listener_);
    }
    std::string entry() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

    // One turn of the server, run by FakeWaiter::poll before the real poll, and directly by tests
    // that want to see the driver's last bytes. It takes the connection if there is none yet,
    // reads until the socket is empty, parses, then sends the stream and one held byte. This order
    // puts the answer to a command ahead of the stream that the command starts.
    void step() {
        // closed_ keeps a server that has hung up from taking another connection, so a driver that
        // connected again would find nobody answering.
        if (connection_ < 0 && !closed_) {
            connection_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (connection_ >= 0) {
                ++connections;
                send_bytes(behaviour.greeting);
                // Set after the greeting has been sent, so the stream follows it: in
                // EndlessSubnegotiation the greeting opens the subnegotiation that the stream then
                // fills.
                spewing_ = behaviour.spew_always;
                if (behaviour.close_after_greeting) {
                    close_connection();
                    return;
                }
            }
        }
        if (connection_ < 0) {
            return;
        }
        std::uint8_t buffer[4096];
        // Reads until recv has nothing more. An empty non-blocking socket gives -1 and ends the
        // loop as 0 does, but only 0, the client's close, is recorded in saw_end.
        for (;;) {
            ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.insert(received.end(), buffer, buffer + n);
                continue;
            }
            if (n == 0) {
                saw_end = true;
            }
            break;
        }
        // Parsing also runs after the client's close, so that commands sent just before it, such
        // as the restore of the flow control, still reach `commands`. It may close the connection
        // itself; nothing goes out below in that case.
        parse();
        if (spewing_) {
            send_bytes(behaviour.spew);
        }
        send_one_held();
    }

    // True only when the server hung up by itself; the client's close shows in saw_end and leaves
    // this false.
    bool closed() const { return closed_; }

    void close_connection() {
        if (connection_ >= 0) {
            close(connection_);
            connection_ = -1;
            closed_ = true;
        }
    }

    Behaviour behaviour;
    // Kept whole for the run, with parsed_ marking how far parse() has got, so tests can compare
    // raw bytes at any offset.
    Bytes received;                     // everything the client sent
    std::string data;                   // the client's data bytes, IAC IAC undone
    std::vector<std::string> commands;  // "11 240", "5 9", ... as they came
    bool saw_end = false;
    int connections = 0;

  private:
    // With `one_byte_a_step` the bytes join the queue held_, which step() lets out in order, one a
    // turn. Otherwise a single send is tried and what does not fit is dropped, so a flood cannot
    // block the thread the driver runs on.
    void send_bytes(const Bytes& bytes) {
        if (behaviour.one_byte_a_step) {
            held_.insert(held_.end(), bytes.begin(), bytes.end());
            return;
        }
        if (connection_ >= 0 && !bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a client that has gone into an error return, where
            // SIGPIPE would end the whole test program.
            ssize_t n = send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            static_cast<void>(n);
        }
    }
    // With `one_byte_a_step`, the next byte of what is held back.
    void send_one_held() {
        if (connection_ >= 0 && !held_.empty()) {
            // A byte leaves the queue only when send has taken it, so a full socket delays the
            // queue and loses nothing.
            if (send(connection_, held_.data(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                held_.erase(held_.begin());
            }
        }
    }
    // Builds the server's form of a command, whose code is the client's plus 100: SET-CONTROL (5)
    // with the value 9 is answered FF FA 2C 69 09 FF F0.
    void answer_sb(std::uint8_t command, std::uint8_t value) {
        Bytes reply = {IAC, SB, COM_PORT_OPTION, static_cast<std::uint8_t>(command + 100)};
        // Left single, a value of 255 would pair with the closing IAC as an escaped byte, and the
        // subnegotiation would have no end.
        if (value == IAC) {
            reply.push_back(IAC);
        }
        reply.push_back(value);
        reply.push_back(IAC);
        reply.push_back(SE);
        send_bytes(reply);
    }
    // Takes one subnegotiation without its IAC SB and IAC SE: the option, the command code, then
    // the value. The command is logged before it is decided whether to answer, so that ignored
    // commands are listed too.
    void command(const Bytes& sb) {
        if (sb.size() < 2 || sb[0] != COM_PORT_OPTION) {
            return;
        }
        const std::uint8_t code = sb[1];
        // A command that carries no value is logged and treated as 0.
        const std::uint8_t value = sb.size() > 2 ? sb[2] : 0;
        commands.push_back(std::to_string(code) + " " + std::to_string(value));
        if (code == SET_MODEMSTATE_MASK && behaviour.report_on_mask) {
            answer_sb(NOTIFY_MODEMSTATE, behaviour.modem_state);
        } else if (code == SET_CONTROL) {
            // This only sets the flag: step() sends the stream once parse() has returned, so the
            // answer to this very command precedes it. Zero means no trigger here, so the
            // flow-control request, SET-CONTROL 0, cannot be one.
            if (behaviour.spew_from_control != 0 && value == behaviour.spew_from_control) {
                spewing_ = true;
            }
            // The byte is compared as an int from 0 to 255, so the default of -1 matches nothing,
            // while 0, the flow-control request, can be chosen.
            if (value == behaviour.close_on_control) {
                close_connection();
                return;
            }
            if (behaviour.answer_control && value != behaviour.ignore_control) {
                // The wrong answer arranged by a test comes first, then the setting found for a
                // request, and otherwise the value itself as its confirmation. With the defaults 0
                // is answered with 3, and 9 with 9.
                answer_sb(SET_CONTROL, value == behaviour.wrong_answer_for ? behaviour.wrong_answer
                                       : value == CONTROL_REQUEST_FLOW_CONTROL
                                           ? behaviour.flow_found
                                           : value);
            }
        } else if (code == PURGE_DATA && behaviour.answer_purge) {
            answer_sb(PURGE_DATA, value);
        }
    }
    // Consumes what is complete and leaves the rest. parsed_ moves past a sequence only once its
    // last byte is here, so one that is split between two reads is taken up again from its IAC at
    // the next step.
    void parse() {
        while (parsed_ < received.size()) {
            const std::size_t left = received.size() - parsed_;
            const std::uint8_t* p = received.data() + parsed_;
            if (p[0] != IAC) {
                data.push_back(static_cast<char>(p[0]));
                parsed_ += 1;
                // `data` ends with the byte that closes the connection: from then on step()
                // returns before it parses anything.
                if (behaviour.close_on_data) {
                    close_connection();
                    return;
                }
                continue;
            }
            if (left < 2) {
                return;
            }
            if (p[1] == IAC) {
                data.push_back(static_cast<char>(IAC));
                parsed_ += 2;
                continue;
            }
            // WILL, WONT, DO and DONT are the codes 251 to 254 and carry an option byte, so three
            // bytes have to be here.
            if (p[1] >= WILL && p[1] <= DONT) {
                if (left < 3) {
                    return;
                }
                offer(p[1], p[2]);
                parsed_ += 3;
                continue;
            }
            if (p[1] == SB) {
                Bytes sb;
                std::size_t i = 2;
                // Looks for IAC SE while undoing doubled IACs. The mask value 240 has the same
                // code as SE but ends nothing without an IAC before it: in FF FA 2C 0B F0 FF F0
                // the loop stops at i = 5 with 2C 0B F0 collected, logged as "11 240".
                for (; i + 1 < left; ++i) {
                    if (p[i] == IAC && p[i + 1] == SE) {
                        break;
                    }
                    if (p[i] == IAC && p[i + 1] == IAC) {
                        // Skips the first IAC of a pair, so that the push below stores one and the
                        // loop does not take the second for the start of IAC SE.
                        ++i;
                    }
                    sb.push_back(p[i]);
                }
                // No end found yet: the collected bytes are dropped and parsed_ stays, so the next
                // step reads this subnegotiation again from its start.
                if (i + 1 >= left) {
                    return;
                }
                // i stands on the closing IAC, so IAC and SE add two: 5 + 2 = 7 bytes for the mask
                // command.
                parsed_ += i + 2;
                command(sb);
                continue;
            }
            parsed_ += 2;
        }
    }
    // Answers WILL with DO or DONT, and DO with WILL. The client's WONT and DONT get no reply, so
    // a refusal does not set off another exchange.
    void offer(std::uint8_t verb, std::uint8_t option) {
        if (!behaviour.answer_offers) {
            return;
        }
        const bool refuse = option == COM_PORT_OPTION && behaviour.refuse_com_port;
        if (verb == WILL) {
            if (option == COM_PORT_OPTION && !refuse &&
                behaviour.greeting == Bytes{IAC, DO, COM_PORT_OPTION}) {
                return;  // asked already
            }
            // The refusal concerns COM-PORT-OPTION alone; other options are accepted whatever the
            // flag says.
            send_bytes({IAC, static_cast<std::uint8_t>(refuse ? DONT : DO), option});
        } else if (verb == DO) {
            send_bytes({IAC, WILL, option});
        }
    }

    std::uint16_t port_ = 0;  // before listener_, which sets it
    int listener_ = -1;
    int connection_ = -1;
    bool closed_ = false;
    bool spewing_ = false;
    Bytes held_;
    std::size_t parsed_ = 0;
};

// A clock that moves only when a poll finds nothing (by the poll's whole
// time-out) or by `cost_ms` per poll; the server takes its step first.
class FakeWaiter : public Waiter {
  public:
    explicit FakeWaiter(FakeServer& server) : server_(server) {}
    std::uint64_t now_ms() override { return now; }
    // Gives the server its turn, then asks the real poll without waiting. If nothing is ready, the
    // wait counts as having run its full length: a 3000 ms poll of a silent server adds 3000 to
    // `now` at once. If something is ready, the clock moves by cost_ms alone, so a run with prompt
    // answers ends at 0.
    int poll(pollfd* fds, nfds_t count, int timeout_ms) override {
        ++polls;
        now += cost_ms;
        if (polls == POLL_LIMIT) {
            // A driver that never looks at the clock would poll for ever; the
            // test fails here (gtest reports the exception) instead of hanging.
            throw std::runtime_error("the driver polled " + std::to_string(POLL_LIMIT) + " times");
        }
        server_.step();
        const int n = ::poll(fds, count, 0);
        if (n == 0 && timeout_ms > 0) {
            now += static_cast<std::uint64_t>(timeout_ms);
        }
        return n;
    }
    static constexpr long POLL_LIMIT = 100'000;
    std::uint64_t now = 0;
    // Needed when a test floods the driver: every poll then finds data, no time-out elapses, and
    // only this moves the clock to the deadline. At 1 ms a poll, a 3 s bound takes about 3000
    // polls, far below POLL_LIMIT.
    std::uint64_t cost_ms = 0;
    long polls = 0;

  private:
    FakeServer& server_;
};

// Server, clock, notes and driver of one test. The order of the members matters: the waiter refers
// to the server, and the driver, declared last, is destroyed first, while what it was given
// pointers to still exists. The server's greeting has to be set before the driver's first poll, in
// which it goes out.
struct Harness {
    Harness() : waiter(server) {}
    // The reference holds until the harness's driver is reset or replaced, which the run
    // EndedWithoutDeinitialise does.
    Rfc2217Driver& make() {
        driver = std::make_unique<Rfc2217Driver>(server.entry(), &notes, &waiter);
        return *driver;
    }
    FakeServer server;
    FakeWaiter waiter;
    RecordingNotes notes;
    std::unique_ptr<Rfc2217Driver> driver;
};

// Asks for the status before and after each character, so that transmit is tested with other
// driver calls in between and not as one burst.
void send_command(Rfc2217Driver& driver, const std::string& text) {
    for (char c : text) {
        driver.status(0);
        driver.transmit(0, static_cast<std::uint8_t>(c));
        driver.status(0);
    }
}

TEST(Rfc2217Driver, TheSendPathGoesOutAsCommandsAndDataWithoutWaiting) {
    Harness h;
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE) << h.notes.all();
    driver.set_flow_control(0, 0);
    // Neither 80h nor 0100h is set, the bits that other tests read as carrier and data waiting:
    // the modem state is 30h and the server has sent no data.
    EXPECT_EQ(driver.status(0), 0x6038);
    driver.set_dtr(0, 0);
    driver.set_dtr(0, 1);
    send_command(driver, "ATH1\r\n");
    driver.purge_input(0);
    driver.deinitialise(0);
    EXPECT_FALSE(driver.device_fault(0));
    EXPECT_FALSE(driver.connected());
    // The server reads only in its own turn, so one more is needed to collect what deinitialise
    // sent last, and the close.
    h.server.step();
    EXPECT_TRUE(h.server.saw_end);
    // In the list below 11 240 asks for modem-state reports, 5 0 asks for the flow control and 5 1
    // turns it off, 5 9 and 5 8 lower and raise DTR, 12 1 purges the input, and 5 3 restores
    // RTS/CTS.
    EXPECT_EQ(h.server.data, "ATH1\r\n");
    // The flow control asked for before it is changed, and set back at the end.
    EXPECT_EQ(h.server.commands,
              (std::vector<std::string>{"11 240", "5 0", "5 1", "5 9", "5 8", "12 1", "5 3"}));
    EXPECT_EQ(h.waiter.now, 0u) << "no wait ran into a time-out";
    EXPECT_TRUE(h.notes.has("served, modem state 30h, no carrier, flow control 3 (RTS/CTS)"))
        << h.notes.all();
    EXPECT_TRUE(h.notes.has("flow control set back to 3 (RTS/CTS)")) << h.notes.all();
    // rfind held to position 0 makes this a test of how the note starts: with the entry it is
    // about.
    EXPECT_EQ(h.notes.notes[0].rfind(h.server.entry() + ": ", 0), 0u);
}

// The flow-control mask of 0Fh becomes RFC 2217's one outbound setting
// (SET-CONTROL 1 none, 2 XON/XOFF, 3 RTS/CTS): RTS/CTS wins, XON/XOFF on
// receive alone has no outbound setting.
TEST(Rfc2217Driver, TheFlowControlMaskBecomesTheOutboundSetting) {
    const struct {
        std::uint8_t mask;
        const char* command;
    } cases[] = {
        {0x00, "5 1"},
        {FLOW_XON_XOFF_TRANSMIT, "5 2"},
        {FLOW_RTS_CTS, "5 3"},
        {FLOW_XON_XOFF_TRANSMIT | FLOW_RTS_CTS, "5 3"},
        {FLOW_XON_XOFF_RECEIVE, "5 1"},
        {FLOW_XON_XOFF_TRANSMIT | FLOW_XON_XOFF_RECEIVE, "5 2"},
    };
    for (const auto& c : cases) {
        // A fresh server for each mask, so that the command list starts empty: index 0 is 11 240,
        // index 1 is 5 0, and index 2 the setting under test.
        Harness h;
        Rfc2217Driver& driver = h.make();
        ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE) << h.notes.all();
        driver.set_flow_control(0, c.mask);
        h.server.step();
        ASSERT_GE(h.server.commands.size(), 3u) << int{c.mask};
        // After the option and the question for the setting found.
        EXPECT_EQ(h.server.commands[2], c.command) << int{c.mask};
    }
}

// ser2net 4.3 offers its options before it has seen the client's.
TEST(Rfc2217Driver, NegotiatesWithAServerThatOffersFirst) {
    Harness h;
    h.server.behaviour.greeting = {IAC, WILL, SUPPRESS_GO_AHEAD,
                                   IAC, DO,   SUPPRESS_GO_AHEAD,
                                   IAC, WILL, ECHO_OPTION,
                                   IAC, DONT, ECHO_OPTION,
                                   IAC, DO,   BINARY,
                                   IAC, WILL, BINARY,
                                   IAC, DO,   COM_PORT_OPTION};
    // The greeting has said everything already. The client's own offers stay unanswered, so the
    // driver has to take the server's WILL and DO as the agreement.
    h.server.behaviour.answer_offers = false;
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE) << h.notes.all();
    EXPECT_TRUE(driver.session().binary_in());
    EXPECT_TRUE(driver.session().binary_out());
    EXPECT_TRUE(h.notes.has("server offered ECHO; refused")) << h.notes.all();
    h.server.step();
    // The client's offers, its refusal of ECHO_OPTION and nothing more before the mask.
    const Bytes expected = {IAC, WILL, COM_PORT_OPTION,
                            IAC, WILL, BINARY,
                            IAC, DO,   BINARY,
                            IAC, WILL, SUPPRESS_GO_AHEAD,
                            IAC, DO,   SUPPRESS_GO_AHEAD,
                            IAC, DONT, ECHO_OPTION};
    // Only the first 18 bytes are compared, six commands of three bytes; the requests for the
    // modem state and the flow control come later. Shorter input must stop the test before begin()
    // + 18 is formed.
    ASSERT_GE(h.server.received.size(), expected.size());
    EXPECT_EQ(Bytes(h.server.received.begin(),
                    h.server.received.begin() + static_cast<long>(expected.size())),
              expected);
    EXPECT_EQ(h.waiter.now, 0u);
}

// sredird 2.2 confirms DTR with its flow-control state (1: none).
TEST(Rfc2217Driver, TakesADtrAnswerThatSaysNothingAboutDtrAsTheConfirmation) {
    Harness h;
    // DTR off goes out as 9 and is answered with 1. An answer that names the opposite DTR state is
    // a failure instead, as in DtrOnAnsweredAsOff.
    h.server.behaviour.wrong_answer_for = CONTROL_DTR_OFF;
    h.server.behaviour.wrong_answer = CONTROL_NO_FLOW_CONTROL;
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE);
    driver.set_dtr(0, 0);
    EXPECT_FALSE(driver.device_fault(0));
    EXPECT_TRUE(
        h.notes.has("server answered DTR off with 1, not with the DTR state; taken as its "
                    "confirmation"))
        << h.notes.all();
    EXPECT_EQ(h.waiter.now, 0u);
}

TEST(Rfc2217Driver, WaitsForAnswersThatComeOneByteAtATime) {
    Harness h;
    // Replies are cut up too: a confirmation of seven bytes takes seven turns of the server. Each
    // of them brings a byte, so no poll times out and the fake clock stays at 0.
    h.server.behaviour.one_byte_a_step = true;
    h.server.behaviour.modem_state = 0xB0;
    h.server.behaviour.spew_from_control = CONTROL_DTR_ON;
    // The doubled IAC is there to be cut in half: its two bytes go out in different turns and
    // still have to count as one data byte.
    h.server.behaviour.spew = {'O', IAC, IAC, 'K'};
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE) << h.notes.all();
    driver.set_flow_control(0, 0);
    EXPECT_EQ(driver.status(0) & 0x80, 0x80);
    driver.set_dtr(0, 0);
    driver.set_dtr(0, 1);
    send_command(driver, "ATH0\r\n");
    EXPECT_GT(driver.session().data_waiting(), 0u);
    // Held back a byte a step, an endless stream would keep the restore's
    // answer from ever coming: the modem falls silent.
    h.server.behaviour.spew.clear();
    // The confirmation of the purge queues behind the stream bytes already held, so the driver has
    // to read through those first.
    driver.purge_input(0);
    driver.deinitialise(0);
    EXPECT_FALSE(driver.device_fault(0)) << h.notes.all();
    EXPECT_TRUE(h.notes.has("flow control set back to 3 (RTS/CTS)")) << h.notes.all();
    h.server.step();
    EXPECT_EQ(h.server.data, "ATH0\r\n");
    EXPECT_EQ(h.server.commands,
              (std::vector<std::string>{"11 240", "5 0", "5 1", "5 9", "5 8", "12 1", "5 3"}));
    EXPECT_EQ(h.waiter.now, 0u);
}

TEST(Rfc2217Driver, ReportsTheCarrierAndItsChanges) {
    Harness h;
    h.server.behaviour.modem_state = 0xB0;
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE);
    EXPECT_EQ(driver.status(0) & 0x80, 0x80);
    EXPECT_TRUE(h.notes.has("carrier present"));
}

TEST(Rfc2217Driver, TakesTheServersUnaskedReportToo) {
    Harness h;
    // The mask will go unanswered, so the report in the greeting is the only one and has to be
    // kept until initialise wants it.
    h.server.behaviour.report_on_mask = false;
    // 107 is NOTIFY-MODEMSTATE, 7, in the server's numbering, and 80h is the carrier alone.
    h.server.behaviour.greeting = {IAC, DO, COM_PORT_OPTION, IAC, SB, COM_PORT_OPTION, 107, 0x80,
                                   IAC, SE};
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE);
    EXPECT_EQ(driver.status(0) & 0x80, 0x80);
}

TEST(Rfc2217Driver, DoublesIacInData) {
    Harness h;
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE);
    // By now initialise has had the answer to its last request, so what arrives after this mark
    // comes from the two transmits.
    const std::size_t before = h.server.received.size();
    driver.transmit(0, IAC);
    driver.transmit(0, 'x');
    h.server.step();
    EXPECT_EQ(Bytes(h.server.received.begin() + static_cast<long>(before), h.server.received.end()),
              (Bytes{IAC, IAC, 'x'}));
    EXPECT_EQ(h.server.data, std::string("\xff") + "x");
}

TEST(Rfc2217Driver, ShowsDataWaitingUntilThePurge) {
    Harness h;
    // The stream starts with the command that turns flow control off, so data is there when the
    // status is read.
    h.server.behaviour.spew_from_control = CONTROL_NO_FLOW_CONTROL;
    h.server.behaviour.spew = {'O', 'K', '\r', '\n'};
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE);
    driver.set_flow_control(0, 0);
    EXPECT_EQ(driver.status(0) & 0x0100, 0x0100);
    // Stopped before the purge, or the server's next turn would bring new data and the bit could
    // be set again.
    h.server.behaviour.spew.clear();
    driver.purge_input(0);
    EXPECT_EQ(driver.status(0) & 0x0100, 0);
    EXPECT_FALSE(driver.device_fault(0));
}

// The modem's answer is what came from the port after the command's first
// character went out, taken by the purge before it discards the input; what
// came before (a RING) is not part of it.
TEST(Rfc2217Driver, TakesTheModemsAnswerBeforeThePurge) {
    Harness h;
    h.server.behaviour.spew_from_control = CONTROL_NO_FLOW_CONTROL;
    h.server.behaviour.spew = {'\r', '\n', 'R', 'I', 'N', 'G', '\r', '\n'};
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE);
    driver.set_flow_control(0, 0);
    driver.set_dtr(0, 0);
    driver.set_dtr(0, 1);
    // Ends the RING before the first character goes out, so that the server sends no more of it
    // once the answer counts.
    h.server.behaviour.spew.clear();
    send_command(driver, "ATH1\r\n");
    // The echo of the command, then the modem's result. `bytes` keeps both, while `command` is the
    // text sent without its line end.
    const std::string answer = "ATH1\r\r\nOK\r\n";
    // spewing_ is still set from the RING, so a refilled stream goes out in the one step below.
    // Clearing it afterwards keeps the purge's own polls from bringing a second copy.
    h.server.behaviour.spew.assign(answer.begin(), answer.end());
    h.server.step();
    h.server.behaviour.spew.clear();
    driver.purge_input(0);
    EXPECT_TRUE(driver.answer().taken);
    EXPECT_EQ(driver.answer().command, "ATH1");
    EXPECT_EQ(driver.answer().bytes, answer);
    EXPECT_FALSE(driver.dsr_was_low());
    EXPECT_TRUE(h.notes.has("the modem answered \"" + answer + "\"")) << h.notes.all();
    EXPECT_FALSE(driver.device_fault(0));
}

TEST(Rfc2217Driver, NotesDsrLowAtInitialise) {
    Harness h;
    h.server.behaviour.modem_state = 0x10;  // CTS up, DSR down
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE);
    EXPECT_TRUE(h.notes.has("DSR is low: the modem may be off or not connected")) << h.notes.all();
    // DSR low does not stop the run: the command still goes out, and dsr_was_low() tells of it
    // after the purge.
    send_command(driver, "ATH0\r\n");
    driver.purge_input(0);
    EXPECT_TRUE(driver.dsr_was_low());
    EXPECT_EQ(driver.answer().bytes, "");
    EXPECT_TRUE(h.notes.has("the modem answered nothing")) << h.notes.all();
}

// A server that does not play along, at each point of the run: the driver
// call that meets it and what it must end in, within its bound.
struct FailureCase {
    // Also the name of the gtest case, so it has to be unique in the list and made of letters and
    // digits.
    const char* name;
    std::function<void(Behaviour&)> setup;
    // 0: initialise fails; 1: flow control; 2: DTR off; 3: DTR on; 4: a
    // character; 5: the purge.
    int failing_step;
    std::uint64_t elapsed_ms;  // fake time the failing call takes
    const char* note;
    // The reason the port directory puts on standard error.
    const char* refusal;
    std::uint64_t cost_ms = 0;  // fake time each poll takes (a flood never lets one time out)
};

// gtest finds this through the type of the argument and uses it in its messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerFailures : public ::testing::TestWithParam<FailureCase> {};

// Makes the driver's calls in order up to the one that is to fail, and requires those before it to
// succeed. Then it checks the fake time taken, the note and the refusal, the restore of the flow
// control, and that the failed driver stays silent.
TEST_P(ServerFailures, EndInTheRightOutcomeWithinTheBound) {
    const FailureCase& c = GetParam();
    Harness h;
    c.setup(h.server.behaviour);
    h.waiter.cost_ms = c.cost_ms;
    Rfc2217Driver& driver = h.make();
    auto check_elapsed = [&](std::uint64_t elapsed) {
        // A poll that costs time may step over the deadline by its cost, and
        // the restore of the flow control after the failure takes one poll more.
        EXPECT_GE(elapsed, c.elapsed_ms);
        // Without a cost both limits coincide, so a 1 s bound must take exactly 1000; at 1 ms a
        // poll it may take 1000 to 1002.
        EXPECT_LE(elapsed, c.elapsed_ms + 2 * c.cost_ms);
    };
    const std::uint16_t answer = driver.initialise(0, 0);
    if (c.failing_step == 0) {
        EXPECT_EQ(answer, 0);
        EXPECT_FALSE(driver.connected());
        check_elapsed(h.waiter.now);
        EXPECT_TRUE(h.notes.has(c.note)) << h.notes.all();
        EXPECT_EQ(driver.refusal(), c.refusal);
        // Nothing but the requests for modem-state reports and for the flow
        // control went to the port: nothing was changed.
        h.server.step();
        for (const std::string& command : h.server.commands) {
            EXPECT_TRUE(command == "11 240" || command == "5 0") << command;
        }
        EXPECT_EQ(h.server.data, "");
        return;
    }
    ASSERT_EQ(answer, FOSSIL_SIGNATURE) << h.notes.all();
    std::function<void()> steps[] = {
        [&] { driver.set_flow_control(0, 0); }, [&] { driver.set_dtr(0, 0); },
        [&] { driver.set_dtr(0, 1); },          [&] { driver.transmit(0, 'A'); },
        [&] { driver.purge_input(0); },
    };
    for (int i = 1; i <= c.failing_step; ++i) {
        // Each step is timed by itself, so that time spent in an earlier call does not count
        // towards the bound of this one.
        const std::uint64_t before = h.waiter.now;
        steps[i - 1]();
        if (i < c.failing_step) {
            ASSERT_FALSE(driver.device_fault(0)) << "step " << i << "\n" << h.notes.all();
            continue;
        }
        EXPECT_TRUE(driver.device_fault(0)) << h.notes.all();
        check_elapsed(h.waiter.now - before);
        EXPECT_TRUE(h.notes.has(c.note)) << h.notes.all();
        EXPECT_TRUE(h.notes.has("device failed: ")) << h.notes.all();
        EXPECT_EQ(driver.refusal(), c.refusal);
    }
    // The flow control, changed at the first step, is set back as the server
    // told it, unless the server has closed the connection.
    h.server.step();
    // ClosesMidRun and ClosesAfterTheCommand come here: the restore cannot be delivered, and the
    // driver has to say so.
    if (h.server.closed()) {
        EXPECT_TRUE(h.notes.has("flow control not set back to 3 (RTS/CTS): the connection is lost"))
            << h.notes.all();
    } else {
        EXPECT_EQ(h.server.commands.back(), "5 3");
        EXPECT_TRUE(h.notes.has("flow control set back to 3 (RTS/CTS)")) << h.notes.all();
    }
    // Once failed, nothing more goes out and nothing waits.
    const std::uint64_t after = h.waiter.now;
    h.server.step();
    // Counted after a turn that has emptied the socket, so a larger number later can only come
    // from the calls below.
    const std::size_t sent = h.server.received.size();
    EXPECT_EQ(driver.transmit(0, 'B'), 0);
    EXPECT_EQ(driver.status(0), 0);
    driver.set_dtr(0, 1);
    driver.purge_input(0);
    driver.deinitialise(0);
    h.server.step();
    EXPECT_EQ(h.server.received.size(), sent);
    EXPECT_EQ(h.waiter.now, after);
    EXPECT_TRUE(driver.device_fault(0));
    EXPECT_FALSE(driver.connected());
    EXPECT_EQ(driver.refusal(), c.refusal);  // the first failure's reason stays
}

Bytes repeated(const Bytes& piece, int times) {
    Bytes bytes;
    for (int i = 0; i < times; ++i) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ServerFailures,
    ::testing::Values(
        FailureCase{"NeverNegotiates",
                    [](Behaviour& b) {
                        b.greeting.clear();
                        // Silence from the start: time-outs alone move the clock, which therefore
                        // ends at exactly 3000.
                        b.answer_offers = false;
                    },
                    0, 3000, "server did not answer the negotiation within 3 s",
                    "server did not answer the negotiation within 3 s"},
        FailureCase{"RefusesTheOption",
                    [](Behaviour& b) {
                        // With no greeting the refusal is the DONT that answers the client's WILL.
                        // It comes at once, so no time passes.
                        b.greeting.clear();
                        b.refuse_com_port = true;
                    },
                    0, 0, "server refused COM-PORT-OPTION", "server refused COM-PORT-OPTION"},
        FailureCase{"NeverReportsTheModemState", [](Behaviour& b) { b.report_on_mask = false; }, 0,
                    3000, "server did not report the modem state within 3 s",
                    "server did not report the modem state within 3 s"},
        FailureCase{"TurnsTheClientAway",
                    [](Behaviour& b) {
                        // The option is asked for first, then come the text and the close: the
                        // driver gets as far as waiting for the modem state, and quotes the text
                        // without its line end.
                        b.greeting = {IAC, DO,  COM_PORT_OPTION,
                                      'P', 'o', 'r',
                                      't', ' ', 'i',
                                      'n', ' ', 'u',
                                      's', 'e', '\r',
                                      '\n'};
                        b.close_after_greeting = true;
                    },
                    0, 0,
                    "server closed the connection before it reported the modem state; it said "
                    "\"Port in use\"",
                    "server closed the connection before it reported the modem state; it said "
                    "\"Port in use\""},
        FailureCase{"EndlessSubnegotiation",
                    [](Behaviour& b) {
                        // A subnegotiation is opened and never closed, while the stream keeps
                        // filling it. Each poll finds data, so it takes the 1 ms cost to reach the
                        // bound.
                        b.greeting = {IAC, SB, COM_PORT_OPTION};
                        b.answer_offers = false;
                        b.spew_always = true;
                        b.spew = Bytes(4096, 'z');
                    },
                    0, 3000, "server did not answer the negotiation within 3 s",
                    "server did not answer the negotiation within 3 s", 1},
        FailureCase{"OptionStorm",
                    [](Behaviour& b) {
                        b.greeting.clear();
                        b.answer_offers = false;
                        b.spew_always = true;
                        // Each turn brings 200 option commands with COM-PORT-OPTION not among
                        // them: always something to read, and nothing that completes the
                        // negotiation.
                        b.spew = repeated({IAC, DO, 37, IAC, WILL, 38}, 100);
                    },
                    0, 3000, "server did not answer the negotiation within 3 s",
                    "server did not answer the negotiation within 3 s", 1},
        FailureCase{"NeverAnswersTheFlowControlRequest",
                    [](Behaviour& b) { b.ignore_control = CONTROL_REQUEST_FLOW_CONTROL; }, 0, 1000,
                    "server did not answer the request for its flow control within 1 s",
                    "server did not answer the request for its flow control within 1 s"},
        FailureCase{"AnswersTheFlowControlRequestWithNoSetting",
                    [](Behaviour& b) { b.flow_found = CONTROL_DTR_ON; }, 0, 0,
                    "server answered the request for its flow control with 8, which is no flow "
                    "control",
                    "server answered the request for its flow control with 8, which is no flow "
                    "control"},
        FailureCase{"ClosesAtTheFlowControlRequest",
                    [](Behaviour& b) { b.close_on_control = CONTROL_REQUEST_FLOW_CONTROL; }, 0, 0,
                    "server closed the connection before it told its flow control",
                    "server closed the connection before it told its flow control"},
        FailureCase{"FlowControlNeverConfirmed",
                    [](Behaviour& b) { b.ignore_control = CONTROL_NO_FLOW_CONTROL; }, 1, 1000,
                    "server did not confirm flow control off within 1 s",
                    "device failed: server did not confirm flow control off within 1 s"},
        FailureCase{"DtrOffNeverConfirmed",
                    [](Behaviour& b) { b.ignore_control = CONTROL_DTR_OFF; }, 2, 1000,
                    "server did not confirm DTR off within 1 s",
                    "device failed: server did not confirm DTR off within 1 s"},
        FailureCase{"DataFloodWhileDtrOffIsAwaited",
                    [](Behaviour& b) {
                        // The same command goes unanswered and starts the flood, so the driver
                        // waits for its confirmation while up to 8192 bytes a turn pour in.
                        b.ignore_control = CONTROL_DTR_OFF;
                        b.spew_from_control = CONTROL_DTR_OFF;
                        b.spew = Bytes(8192, 'z');
                    },
                    2, 1000, "server did not confirm DTR off within 1 s",
                    "device failed: server did not confirm DTR off within 1 s", 1},
        FailureCase{"DtrOnAnsweredAsOff",
                    [](Behaviour& b) {
                        // An answer that contradicts the request fails at once, with no wait for a
                        // better one; hence the elapsed time of 0.
                        b.wrong_answer_for = CONTROL_DTR_ON;
                        b.wrong_answer = CONTROL_DTR_OFF;
                    },
                    3, 0, "server answered DTR on with DTR off",
                    "device failed: server answered DTR on with DTR off"},
        FailureCase{"ClosesMidRun", [](Behaviour& b) { b.close_on_control = CONTROL_DTR_ON; }, 3, 0,
                    "server closed the connection", "device failed: server closed the connection"},
        FailureCase{"WithdrawsTheOptionMidRun",
                    [](Behaviour& b) {
                        // DTR off is still confirmed, ahead of the DONT in the same turn, so the
                        // second step passes and the third meets the withdrawal.
                        b.spew_from_control = CONTROL_DTR_OFF;
                        b.spew = {IAC, DONT, COM_PORT_OPTION};
                    },
                    3, 0, "server switched off COM-PORT-OPTION",
                    "device failed: server switched off COM-PORT-OPTION"},
        FailureCase{"HoldsTheData",
                    [](Behaviour& b) {
                        // 108 is FLOWCONTROL-SUSPEND, 8, in the server's numbering: the client is
                        // to hold its data. It starts at DTR on, so the next call, the first
                        // character, is the one that waits.
                        b.spew_from_control = CONTROL_DTR_ON;
                        b.spew = {IAC, SB, COM_PORT_OPTION, 108, IAC, SE};
                    },
                    4, 1000, "server held the data for over 1 s",
                    "device failed: server held the data for over 1 s", 1},
        FailureCase{"PurgeNeverConfirmed", [](Behaviour& b) { b.answer_purge = false; }, 5, 1000,
                    "server did not confirm the purge within 1 s",
                    "connection lost after the command was sent (server did not confirm the purge "
                    "within 1 s); the modem may have received it"},
        FailureCase{"ClosesAfterTheCommand", [](Behaviour& b) { b.close_on_data = true; }, 5, 0,
                    "server closed the connection",
                    "connection lost after the command was sent (server closed the connection); "
                    "the modem may have received it"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A run that ends without a device fault: what the server starts with, the calls made, and the
// exact command list it must have seen by the end.
struct WayOut {
    const char* name;
    std::uint8_t flow_found;
    std::uint8_t modem_state;
    // The run up to its way out.
    std::function<void(Harness&)> run;
    std::vector<std::string> commands;  // all the server received, in order
    // Null where no note is checked.
    const char* note;
};

void PrintTo(const WayOut& c, std::ostream* os) {
    *os << c.name;
}

class WaysOut : public ::testing::TestWithParam<WayOut> {};

// The flow control is asked for before it is changed and set back, as the
// server told it, on every way out after the change; DTR is untouched on the
// carrier path.
TEST_P(WaysOut, SetTheFlowControlBackAsFound) {
    const WayOut& c = GetParam();
    Harness h;
    h.server.behaviour.flow_found = c.flow_found;
    h.server.behaviour.modem_state = c.modem_state;
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE) << h.notes.all();
    c.run(h);
    // A run may have destroyed the driver, and `driver` then refers to nothing; what the server
    // saw is checked either way.
    if (h.driver != nullptr) {
        EXPECT_FALSE(driver.connected());
        EXPECT_FALSE(driver.device_fault(0)) << h.notes.all();
    }
    h.server.step();
    EXPECT_TRUE(h.server.saw_end);
    EXPECT_EQ(h.server.commands, c.commands);
    EXPECT_EQ(h.waiter.now, 0u) << "no wait ran into a time-out";
    EXPECT_TRUE(c.note == nullptr || h.notes.has(c.note)) << h.notes.all();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WaysOut,
    ::testing::Values(WayOut{"Carrier",
                             CONTROL_HARDWARE_FLOW_CONTROL,
                             0xB0,
                             [](Harness& h) {
                                 Rfc2217Driver& d = *h.driver;
                                 d.set_flow_control(0, 0);
                                 EXPECT_EQ(d.status(0) & 0x80, 0x80);
                                 d.deinitialise(0);
                             },
                             {"11 240", "5 0", "5 1", "5 3"},
                             "flow control set back to 3 (RTS/CTS)"},
                      WayOut{"SentWithXonXoff",
                             CONTROL_XON_XOFF,
                             0x30,
                             [](Harness& h) {
                                 Rfc2217Driver& d = *h.driver;
                                 d.set_flow_control(0, 0);
                                 d.set_dtr(0, 0);
                                 d.set_dtr(0, 1);
                                 d.transmit(0, 'A');
                                 d.purge_input(0);
                                 d.deinitialise(0);
                             },
                             {"11 240", "5 0", "5 1", "5 9", "5 8", "12 1", "5 2"},
                             "flow control set back to 2 (XON/XOFF)"},
                      WayOut{"NoFlowControlFoundIsSetBackToo",
                             CONTROL_NO_FLOW_CONTROL,
                             0x30,
                             [](Harness& h) {
                                 Rfc2217Driver& d = *h.driver;
                                 // The setting was none already, yet it is restored like the
                                 // others: 5 1 appears twice, from the change and from the
                                 // restore.
                                 d.set_flow_control(0, 0);
                                 d.deinitialise(0);
                             },
                             {"11 240", "5 0", "5 1", "5 1"},
                             "flow control set back to 1 (none)"},
                      // An ending signal and the fatal report run the cleanup list.
                      WayOut{"SignalWhileDtrIsDown",
                             CONTROL_DSR_FLOW_CONTROL,
                             0x30,
                             [](Harness& h) {
                                 Rfc2217Driver& d = *h.driver;
                                 d.set_flow_control(0, 0);
                                 d.set_dtr(0, 0);
                                 // No deinitialise follows, so the restore has to come from the
                                 // cleanup list. DTR stays down: the commands end 5 9, 5 19 with
                                 // no 5 8. The next run does this before the change and expects no
                                 // restore.
                                 run_cleanups();
                             },
                             {"11 240", "5 0", "5 1", "5 9", "5 19"},
                             nullptr},
                      WayOut{"SignalBeforeTheChange",
                             CONTROL_HARDWARE_FLOW_CONTROL,
                             0x30,
                             [](Harness&) { run_cleanups(); },
                             {"11 240", "5 0"},
                             nullptr},
                      WayOut{"EndedWithoutDeinitialise",
                             CONTROL_DCD_FLOW_CONTROL,
                             0x30,
                             [](Harness& h) {
                                 Rfc2217Driver& d = *h.driver;
                                 d.set_flow_control(0, 0);
                                 // Destroying the driver is a way out too, and its destructor has
                                 // to restore the setting. `d` must not be used after this.
                                 h.driver.reset();
                             },
                             {"11 240", "5 0", "5 1", "5 17"},
                             nullptr}),
    [](const ::testing::TestParamInfo<WayOut>& info) { return info.param.name; });

// The restore's own answer is waited for within the bound, and one that does
// not come is noted; the outcome of the run stands.
TEST(Rfc2217Driver, WaitsForTheRestoreWithinItsBound) {
    Harness h;
    // The restore is the first to send 3, so initialise and the change are answered as usual and
    // only the last command is left waiting.
    h.server.behaviour.ignore_control = CONTROL_HARDWARE_FLOW_CONTROL;
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE) << h.notes.all();
    driver.set_flow_control(0, 0);
    driver.deinitialise(0);
    EXPECT_EQ(h.waiter.now, 1000u);
    EXPECT_FALSE(driver.device_fault(0));
    EXPECT_TRUE(
        h.notes.has("server did not confirm within 1 s that its flow control is 3 "
                    "(RTS/CTS) again"))
        << h.notes.all();
    h.server.step();
    EXPECT_EQ(h.server.commands.back(), "5 3");
}

TEST(Rfc2217Driver, SaysHowManyNotesAStormLeftOut) {
    Harness h;
    // Forty requests, for options 100 to 139, in one greeting. It is no longer the default one, so
    // offer() also answers the client's WILL with a DO.
    for (int option = 100; option < 140; ++option) {
        h.server.behaviour.greeting.insert(h.server.behaviour.greeting.end(),
                                           {IAC, DO, static_cast<std::uint8_t>(option)});
    }
    Rfc2217Driver& driver = h.make();
    ASSERT_EQ(driver.initialise(0, 0), FOSSIL_SIGNATURE) << h.notes.all();
    EXPECT_TRUE(h.notes.has("server asked for option 100; refused")) << h.notes.all();
    EXPECT_TRUE(h.notes.has("server did more of the above; 24 notes left out")) << h.notes.all();
    // Noting each of the 40 requests would exceed this by itself.
    EXPECT_LT(h.notes.notes.size(), 25u);
}

TEST(Rfc2217Driver, NothingListeningIsNotServedAtOnce) {
    std::uint16_t port = 0;
    close(loopback_socket(false, port));  // bound, never listened: the port refuses
    RecordingNotes notes;
    // No waiter is passed, so the fake clock plays no part; the kernel's refusal comes without a
    // wait.
    Rfc2217Driver driver("rfc2217://127.0.0.1:" + std::to_string(port), &notes);
    EXPECT_EQ(driver.initialise(0, 0), 0);
    EXPECT_TRUE(notes.has("Connection refused")) << notes.all();
    EXPECT_TRUE(notes.has("no connection")) << notes.all();
    EXPECT_EQ(driver.refusal(), "connection refused");
}

struct AddressCase {
    const char* name;
    const char* entry;
    const char* host;  // nullptr: not an address
    const char* port;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

class Addresses : public ::testing::TestWithParam<AddressCase> {};

// A refused entry is tried twice: the parser alone must leave the host as it was, and a driver
// made from the entry must fail at initialise with the reason in its notes.
TEST_P(Addresses, AreTakenApartOrRefused) {
    const AddressCase& c = GetParam();
    std::string host = "unchanged";
    std::string port = "unchanged";
    const bool parsed = parse_rfc2217_address(c.entry, host, port);
    if (c.host == nullptr) {
        EXPECT_FALSE(parsed);
        EXPECT_EQ(host, "unchanged");
        RecordingNotes notes;
        Rfc2217Driver driver(c.entry, &notes);
        EXPECT_EQ(driver.initialise(0, 0), 0);
        EXPECT_TRUE(notes.has("not an address of the form rfc2217://HOST:PORT")) << notes.all();
        return;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Addresses,
    ::testing::Values(AddressCase{"Name", "rfc2217://box:2001", "box", "2001"},
                      AddressCase{"Ipv4", "rfc2217://10.0.0.7:65535", "10.0.0.7", "65535"},
                      AddressCase{"Ipv6", "rfc2217://[fd00::7]:1", "fd00::7", "1"},
                      AddressCase{"Ipv6Loopback", "rfc2217://[::1]:2001", "::1", "2001"},
                      AddressCase{"NoPort", "rfc2217://box", nullptr, nullptr},
                      AddressCase{"EmptyPort", "rfc2217://box:", nullptr, nullptr},
                      AddressCase{"PortZero", "rfc2217://box:0", nullptr, nullptr},
                      AddressCase{"PortTooBig", "rfc2217://box:65536", nullptr, nullptr},
                      AddressCase{"LeadingZero", "rfc2217://box:02001", nullptr, nullptr},
                      AddressCase{"PortName", "rfc2217://box:telnet", nullptr, nullptr},
                      AddressCase{"NoHost", "rfc2217://:2001", nullptr, nullptr},
                      AddressCase{"BareIpv6", "rfc2217://::1:2001", nullptr, nullptr},
                      AddressCase{"UnclosedBracket", "rfc2217://[::1:2001", nullptr, nullptr},
                      AddressCase{"EmptyBrackets", "rfc2217://[]:2001", nullptr, nullptr},
                      AddressCase{"BracketedName", "rfc2217://[box]:2001", nullptr, nullptr},
                      AddressCase{"APath", "rfc2217://box/x:2001", nullptr, nullptr},
                      AddressCase{"Credentials", "rfc2217://me@box:2001", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

// The network port's refusal comes out on standard error as the serial
// port's does: the port as the user numbers it, the entry, the reason.
TEST(Rfc2217Driver, ItsRefusalIsTheLineOnStandardError) {
    std::uint16_t port = 0;
    // Kept open to the end of the test, so that no other socket can take the port and answer;
    // bound but not listening, it makes the kernel refuse.
    const int unlistened = loopback_socket(false, port);
    const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(port);
    // The colon separates entries and also occurs within a network entry. The directory has to
    // keep an address and its port together, which makes `refused` the second entry and the one
    // without a port the third.
    const std::string ports = "simulated:" + refused + ":rfc2217://box";
    DriverStack stack({.ports = ports.c_str()});
    const struct {
        // Counted from 0, while the printed line counts from 1: driver port 1 is told as port 2.
        std::uint16_t driver_port;
        std::string line;
    } cases[] = {
        {1, "linegate: port 2 (" + refused + "): connection refused\n"},
        {2, "linegate: port 3 (rfc2217://box): not an address of the form rfc2217://HOST:PORT\n"},
    };
    for (const auto& c : cases) {
        // The second refusal replaces the first, so each line has to name the port tried last.
        EXPECT_EQ(stack.driver().initialise(c.driver_port, 0), 0);
        EXPECT_EQ(reason_line(stack.decide_exit(2), false), c.line);
        // The refusal is still held at this point, but status 0 gives no line.
        EXPECT_EQ(reason_line(stack.decide_exit(0), false), "");
    }
    close(unlistened);
}

TEST(Rfc2217Driver, ThePortDirectoryServesNetworkEntries) {
    // The address has colons of its own inside the brackets, then a port, then another entry; the
    // list must be split only around the whole address.
    PortDirectory directory("simulated:rfc2217://[::1]:2001:simulated", {});
    EXPECT_NE(driver_as<SimulatedModem>(directory, 0), nullptr);
    // An ASSERT, as the next line dereferences the result.
    ASSERT_NE(driver_as<Rfc2217Driver>(directory, 1), nullptr);
    EXPECT_EQ(driver_as<Rfc2217Driver>(directory, 1)->entry(), "rfc2217://[::1]:2001");
    EXPECT_NE(driver_as<SimulatedModem>(directory, 2), nullptr);
    // driver_as gives null for a driver of another type, so the checks above prove the type and
    // not just that there is a driver.
    EXPECT_EQ(driver_as<Rfc2217Driver>(directory, 2), nullptr);
}

}  // namespace
}  // namespace linegate::linux_platform
