// The Telnet side of a network serial port (RFC 854/855, RFC 1143 option
// negotiation, RFC 2217 COM-PORT-OPTION) without any socket: bytes from the
// server go in, the replies and commands for the server come out of a fixed
// buffer, and what the server reported is kept as counters and values. Memory
// is fixed: a hostile stream can only fill the buffers, never grow them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace linegate::linux_platform {

namespace telnet {
inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t SE = 240;

inline constexpr std::uint8_t BINARY = 0;
inline constexpr std::uint8_t ECHO_OPTION = 1;  // not ECHO: termios.h has a macro of that name
inline constexpr std::uint8_t SUPPRESS_GO_AHEAD = 3;
inline constexpr std::uint8_t COM_PORT_OPTION = 44;

// COM-PORT-OPTION commands as the client sends them; the server answers with
// the same number plus 100.
inline constexpr std::uint8_t SIGNATURE = 0;
inline constexpr std::uint8_t SET_CONTROL = 5;
inline constexpr std::uint8_t NOTIFY_LINESTATE = 6;
inline constexpr std::uint8_t NOTIFY_MODEMSTATE = 7;
inline constexpr std::uint8_t FLOWCONTROL_SUSPEND = 8;
inline constexpr std::uint8_t FLOWCONTROL_RESUME = 9;
inline constexpr std::uint8_t SET_MODEMSTATE_MASK = 11;
inline constexpr std::uint8_t PURGE_DATA = 12;
inline constexpr std::uint8_t SERVER_OFFSET = 100;

// SET-CONTROL values and the PURGE-DATA value used here. The server answers
// the request (0) with its outbound flow control, one of the settings 1, 2,
// 3, 17 (DCD) or 19 (DSR).
inline constexpr std::uint8_t CONTROL_REQUEST_FLOW_CONTROL = 0;
inline constexpr std::uint8_t CONTROL_NO_FLOW_CONTROL = 1;
inline constexpr std::uint8_t CONTROL_XON_XOFF = 2;
inline constexpr std::uint8_t CONTROL_HARDWARE_FLOW_CONTROL = 3;
inline constexpr std::uint8_t CONTROL_DCD_FLOW_CONTROL = 17;
inline constexpr std::uint8_t CONTROL_DSR_FLOW_CONTROL = 19;
inline constexpr std::uint8_t CONTROL_DTR_ON = 8;
inline constexpr std::uint8_t CONTROL_DTR_OFF = 9;
inline constexpr std::uint8_t PURGE_RECEIVE = 1;
// NOTIFY-MODEMSTATE: data set ready.
inline constexpr std::uint8_t MODEMSTATE_DSR = 0x20;
}  // namespace telnet

// True for a SET-CONTROL value that sets an outbound flow control: what a
// server may answer to the request for it, and what can be sent back to set
// it again.
bool is_outbound_flow_control(std::uint8_t value);

// The longest COM-PORT-OPTION command with a one-byte value: IAC SB 44, the
// command and the value (each doubled when 255), IAC SE.
inline constexpr std::size_t COM_PORT_COMMAND_CAPACITY = 9;
// Writes that command into `out` (COM_PORT_COMMAND_CAPACITY bytes); returns its length.
std::size_t encode_com_port_command(std::uint8_t command, std::uint8_t value, std::uint8_t* out);

// Counts the server's SET-CONTROL answers in a stream read from any point of
// the connection. Fixed state and no calls out: a signal handler may use it,
// which is what it is for (the restore on the way out, after the session's
// own state can no longer be trusted).
class ControlAnswerScanner {
  public:
    void receive(const std::uint8_t* bytes, std::size_t count);
    std::uint32_t answers() const { return answers_; }
    std::uint8_t last_answer() const { return last_; }

  private:
    enum class State : std::uint8_t { data, command, option, sb_option, sb_body, sb_iac };
    void body_byte(std::uint8_t byte);

    State state_ = State::data;
    bool com_port_ = false;
    std::uint8_t body_[2] = {0, 0};
    std::uint8_t body_size_ = 0;  // bytes of the body seen, capped at 3
    std::uint32_t answers_ = 0;
    std::uint8_t last_ = 0;
};

// The name of a Telnet option for notes ("BINARY", "COM-PORT-OPTION", ...),
// or nullptr when it has none here.
const char* telnet_option_name(std::uint8_t option);

class Rfc2217Session {
  public:
    // Room for what waits to go to the server; a server that makes more
    // replies than this without taking them has broken the session.
    static constexpr std::size_t OUTPUT_CAPACITY = 2048;
    // The longest subnegotiation kept; longer ones are counted and ignored.
    static constexpr std::size_t SUBNEGOTIATION_CAPACITY = 64;
    static constexpr std::size_t NOTE_CAPACITY = 16;
    // The first data bytes of the connection are kept for the notes: a server
    // that turns a client away says why in plain text.
    static constexpr std::size_t FIRST_DATA_CAPACITY = 64;

    enum class Acceptance { pending, accepted, refused };

    // What the server did that deserves a line in the trace.
    enum class NoteKind {
        refused_ours,     // it refused an option we asked for (option; value 1: for its side)
        refused_theirs,   // it offered or asked for an option we do not do (option; value 1: it
                          // WILL)
        withdrew,         // it switched off an option that was on (option)
        overlong,         // a subnegotiation longer than the buffer (option; length, capped)
        malformed,        // a subnegotiation cut off by a Telnet command, or too short (option)
        unknown_command,  // a COM-PORT-OPTION reply this client never asked for (value)
        flow_suspended,   // the server asked us to stop sending data
        flow_resumed,     // and to go on again
    };
    struct Note {
        NoteKind kind;
        std::uint8_t option;
        std::uint32_t value;
    };

    Rfc2217Session();

    // Queues the opening offers: WILL COM-PORT-OPTION, WILL and DO BINARY,
    // WILL and DO SUPPRESS-GO-AHEAD.
    void start();
    // Takes bytes read from the server, in any pieces.
    void receive(const std::uint8_t* bytes, std::size_t count);

    // One byte of data for the port, IAC doubled. False when there is no room.
    bool queue_data(std::uint8_t byte);
    // A COM-PORT-OPTION command with a one-byte value, IAC doubled. False when
    // there is no room or the server has not accepted the option.
    bool queue_command(std::uint8_t command, std::uint8_t value);

    const std::uint8_t* output() const { return output_; }
    std::size_t output_size() const { return output_size_; }
    void consume_output(std::size_t count);
    // True while the first byte waiting is not the first of its command: the
    // stream to the server has part of a command in it, and nothing but the
    // rest may follow.
    bool output_cut() const { return output_cut_; }
    // True once a reply could not be queued for want of room.
    bool overflowed() const { return overflowed_; }

    // Whether the server took COM-PORT-OPTION (its DO to our WILL).
    Acceptance com_port() const;
    bool binary_out() const;  // we send binary
    bool binary_in() const;   // the server sends binary

    // The last NOTIFY-MODEMSTATE and how many have come.
    std::uint8_t modem_state() const { return modem_state_; }
    std::uint32_t modem_reports() const { return modem_reports_; }
    // The last SET-CONTROL answer and how many have come.
    std::uint8_t control_answer() const { return control_answer_; }
    std::uint32_t control_answers() const { return control_answers_; }
    // The last PURGE-DATA answer and how many have come.
    std::uint8_t purge_answer() const { return purge_answer_; }
    std::uint32_t purge_answers() const { return purge_answers_; }
    // True while the server has asked us to hold data (FLOWCONTROL-SUSPEND).
    bool suspended() const { return suspended_; }

    // Data bytes from the port (IAC IAC undone) since the last `drop_data`.
    std::uint64_t data_waiting() const { return data_waiting_; }
    void drop_data() { data_waiting_ = 0; }
    const std::uint8_t* first_data() const { return first_data_; }
    std::size_t first_data_size() const { return first_data_size_; }

    // The modem's answer to a command: from start_answer on, the data bytes
    // are kept (at most ANSWER_CAPACITY of them; the rest are counted).
    static constexpr std::size_t ANSWER_CAPACITY = 512;
    void start_answer();
    const std::uint8_t* answer() const { return answer_; }
    std::size_t answer_size() const { return answer_size_; }
    std::uint64_t answer_dropped() const { return answer_dropped_; }

    // The notes not yet taken, oldest first; `notes_lost` counts those that
    // found the list full. Each option is noted at most once per kind.
    std::size_t note_count() const { return note_count_; }
    const Note& note(std::size_t index) const { return notes_[index]; }
    void clear_notes() { note_count_ = 0; }
    std::uint32_t notes_lost() const { return notes_lost_; }

  private:
    // RFC 1143 states of one side of one option.
    enum class Side : std::uint8_t { no, yes, want_no, want_yes };
    enum class Parse : std::uint8_t { data, command, option, sb_option, sb_data, sb_iac };

    // One byte of the server's stream; false when the same byte must be taken again.
    bool take(std::uint8_t byte);
    void sb_byte(std::uint8_t byte);
    void command(std::uint8_t verb, std::uint8_t option);
    // WILL or DO for one side of `option`: taken on and answered with `yes`,
    // or refused with `no`. `theirs`: 1 for the server's side, 0 for ours (in
    // the notes).
    void offered(Side& side, std::uint8_t option, std::uint8_t yes, std::uint8_t no,
                 std::uint32_t theirs);
    // WONT or DONT for one side of `option`: switched off, answered with `no`
    // when it was on.
    void withdrawn(Side& side, std::uint8_t option, std::uint8_t no, std::uint32_t theirs);
    void subnegotiation_done();
    void com_port_reply(const std::uint8_t* bytes, std::size_t count);
    void ask(std::uint8_t verb, std::uint8_t option);
    bool put(std::uint8_t byte);
    bool put_reply(std::uint8_t verb, std::uint8_t option);
    void add_note(NoteKind kind, std::uint8_t option, std::uint32_t value);
    void data_byte(std::uint8_t byte);

    static bool accepted_option(std::uint8_t option);

    Side us_[256];
    Side him_[256];
    // Which (kind, option) pairs have been noted: one bit per option for each kind.
    std::uint8_t noted_[8][32];

    Parse parse_ = Parse::data;
    std::uint8_t verb_ = 0;
    std::uint8_t sb_option_ = 0;
    std::uint8_t sb_[SUBNEGOTIATION_CAPACITY];
    std::size_t sb_size_ = 0;
    std::size_t sb_length_ = 0;  // every byte of it, also those not kept

    std::uint8_t output_[OUTPUT_CAPACITY];
    std::size_t output_size_ = 0;
    // Which bytes of the output begin a command, a reply or a data byte.
    bool unit_start_[OUTPUT_CAPACITY];
    bool unit_begins_ = false;
    bool output_cut_ = false;
    bool overflowed_ = false;

    std::uint8_t modem_state_ = 0;
    std::uint32_t modem_reports_ = 0;
    std::uint8_t control_answer_ = 0;
    std::uint32_t control_answers_ = 0;
    std::uint8_t purge_answer_ = 0;
    std::uint32_t purge_answers_ = 0;
    bool suspended_ = false;
    std::uint64_t data_waiting_ = 0;
    std::uint8_t first_data_[FIRST_DATA_CAPACITY];
    std::size_t first_data_size_ = 0;
    bool answering_ = false;
    std::uint8_t answer_[ANSWER_CAPACITY];
    std::size_t answer_size_ = 0;
    std::uint64_t answer_dropped_ = 0;

    Note notes_[NOTE_CAPACITY];
    std::size_t note_count_ = 0;
    std::uint32_t notes_lost_ = 0;
};

}  // namespace linegate::linux_platform
