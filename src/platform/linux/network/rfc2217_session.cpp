/*
 * Splits a Telnet server's byte stream into port data, option negotiation and subnegotiations, and
 * frames replies, data and commands for the way back, with no input or output of its own. The
 * parser keeps its place between calls, so a command may arrive in pieces. Whatever goes to the
 * server waits in one fixed buffer until the caller reports how much was sent. The opening offers
 * come first: a COM-PORT-OPTION command is taken only once the server has agreed to that option. A
 * second, smaller parser with its own state does nothing but count SET-CONTROL answers.
 */
#include "platform/linux/network/rfc2217_session.h"

namespace linegate::linux_platform {

using namespace telnet;

const char* telnet_option_name(std::uint8_t option) {
    switch (option) {
        case BINARY:
            return "BINARY";
        case ECHO_OPTION:
            return "ECHO";
        case SUPPRESS_GO_AHEAD:
            return "SUPPRESS-GO-AHEAD";
        case 5:
            return "STATUS";
        case 6:
            return "TIMING-MARK";
        case 24:
            return "TERMINAL-TYPE";
        case 31:
            return "NAWS";
        case 32:
            return "TERMINAL-SPEED";
        case 33:
            return "TOGGLE-FLOW-CONTROL";
        case 34:
            return "LINEMODE";
        case 35:
            return "X-DISPLAY-LOCATION";
        case 36:
            return "OLD-ENVIRON";
        case 37:
            return "AUTHENTICATION";
        case 38:
            return "ENCRYPT";
        case 39:
            return "NEW-ENVIRON";
        case COM_PORT_OPTION:
            return "COM-PORT-OPTION";
        default:
            return nullptr;
    }
}

// False for 0 (the request itself) and for 8 and 9 (DTR on and off), so the answer to a DTR
// command does not pass for a flow control setting.
bool is_outbound_flow_control(std::uint8_t value) {
    return value == CONTROL_NO_FLOW_CONTROL || value == CONTROL_XON_XOFF ||
           value == CONTROL_HARDWARE_FLOW_CONTROL || value == CONTROL_DCD_FLOW_CONTROL ||
           value == CONTROL_DSR_FLOW_CONTROL;
}

// Works on its arguments alone and does not check the size of `out`. Command 5 with value 3
// becomes 255 250 44 5 3 255 240, 7 bytes; a command and value of 255 each would give the full 9.
std::size_t encode_com_port_command(std::uint8_t command, std::uint8_t value, std::uint8_t* out) {
    std::size_t size = 0;
    out[size++] = IAC;
    out[size++] = SB;
    out[size++] = COM_PORT_OPTION;
    const std::uint8_t body[2] = {command, value};
    for (std::uint8_t byte : body) {
        // A single 255 in the body would be read by the server as the start of a Telnet command
        // and would break the frame.
        if (byte == IAC) {
            out[size++] = IAC;
        }
        out[size++] = byte;
    }
    out[size++] = IAC;
    out[size++] = SE;
    return size;
}

// The state outlives the call, so an answer may be split over several reads. Example: 255 250 44
// 105 3 255 240 fills the body with 105 and 3, and the closing SE raises the count to 1 and keeps
// 3 as the last answer.
void ControlAnswerScanner::receive(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
            case State::data:
                if (byte == IAC) {
                    state_ = State::command;
                }
                break;
            case State::command:
                if (byte == SB) {
                    state_ = State::sb_option;
                } else if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
                    state_ = State::option;
                } else {
                    state_ = State::data;  // IAC IAC (a data byte) and the one-byte commands
                }
                break;
            case State::option:
                // The option byte is skipped whatever its value; read as data, a 255 here would be
                // mistaken for the start of a command.
                state_ = State::data;
                break;
            case State::sb_option:
                // The body of another option is still followed to its end, so that its bytes are
                // not searched for commands, but it cannot count as an answer.
                com_port_ = byte == COM_PORT_OPTION;
                body_size_ = 0;
                state_ = State::sb_body;
                break;
            case State::sb_body:
                if (byte == IAC) {
                    state_ = State::sb_iac;
                } else {
                    body_byte(byte);
                }
                break;
            case State::sb_iac:
                if (byte == IAC) {
                    body_byte(byte);
                    state_ = State::sb_body;
                } else if (byte == SE) {
                    // Exactly two bytes, the command and its value; a shorter or longer body is
                    // passed over, as in com_port_reply.
                    if (com_port_ && body_size_ == 2 && body_[0] == SERVER_OFFSET + SET_CONTROL) {
                        ++answers_;
                        last_ = body_[1];
                    }
                    state_ = State::data;
                } else {
                    // A command inside a subnegotiation cuts it off; the byte
                    // is that command.
                    state_ = byte == SB ? State::sb_option
                             : (byte == WILL || byte == WONT || byte == DO || byte == DONT)
                                 ? State::option
                                 : State::data;
                }
                break;
        }
    }
}

void ControlAnswerScanner::body_byte(std::uint8_t byte) {
    if (body_size_ < 2) {
        body_[body_size_] = byte;
    }
    // The size stops at 3, which stands for "too long". An uncapped 8-bit count would wrap, and a
    // body of 258 bytes would look like one of 2.
    if (body_size_ < 3) {
        ++body_size_;
    }
}

// The option tables and the note bits have no initialisers in the class, so they are set here. The
// byte buffers stay unset, which is fine because their sizes start at 0 and bound what is read.
Rfc2217Session::Rfc2217Session() {
    for (int i = 0; i < 256; ++i) {
        us_[i] = Side::no;
        him_[i] = Side::no;
    }
    for (auto& kind : noted_) {
        for (std::uint8_t& bits : kind) {
            bits = 0;
        }
    }
}

// The options this client takes on for its own side and lets the server take
// on for its side. Everything else is refused.
bool Rfc2217Session::accepted_option(std::uint8_t option) {
    // Asked only when an offer meets a side that is off; the server's yes to our own request does
    // not come through here.
    return option == COM_PORT_OPTION || option == BINARY || option == SUPPRESS_GO_AHEAD;
}

// Fills 15 bytes of output. Until this has run, com_port() reports refused, not pending, since the
// option's state is still `no`.
void Rfc2217Session::start() {
    ask(WILL, COM_PORT_OPTION);
    ask(WILL, BINARY);
    ask(DO, BINARY);
    ask(WILL, SUPPRESS_GO_AHEAD);
    ask(DO, SUPPRESS_GO_AHEAD);
}

void Rfc2217Session::ask(std::uint8_t verb, std::uint8_t option) {
    Side& side = verb == WILL ? us_[option] : him_[option];
    // A side that is on or already asked for is not asked again.
    if (side != Side::no) {
        return;
    }
    // The state moves only if the request was queued; otherwise the session would wait for an
    // answer to something that was not sent.
    if (put_reply(verb, option)) {
        side = Side::want_yes;
    }
}

bool Rfc2217Session::put(std::uint8_t byte) {
    if (output_size_ >= OUTPUT_CAPACITY) {
        overflowed_ = true;
        return false;
    }
    // The mark runs parallel to the output and is used up by the first byte, so the later bytes of
    // a unit are stored as false. Callers set unit_begins_ before the first byte and check the
    // room for the whole unit beforehand.
    unit_start_[output_size_] = unit_begins_;
    unit_begins_ = false;
    output_[output_size_++] = byte;
    return true;
}

// A three-byte command goes in whole or not at all.
bool Rfc2217Session::put_reply(std::uint8_t verb, std::uint8_t option) {
    if (OUTPUT_CAPACITY - output_size_ < 3) {
        overflowed_ = true;
        return false;
    }
    unit_begins_ = true;
    put(IAC);
    put(verb);
    put(option);
    return true;
}

bool Rfc2217Session::queue_data(std::uint8_t byte) {
    const std::size_t needed = byte == IAC ? 2 : 1;
    // Both bytes of a doubled IAC must fit, since half of the pair would turn the next byte into a
    // command. Unlike a reply that finds no room, this leaves overflowed_ alone: the caller still
    // has the byte and can try again after consume_output.
    if (OUTPUT_CAPACITY - output_size_ < needed) {
        return false;
    }
    unit_begins_ = true;
    if (byte == IAC) {
        put(IAC);
    }
    put(byte);
    return true;
}

bool Rfc2217Session::queue_command(std::uint8_t command, std::uint8_t value) {
    // False also while the offer is still pending, so a caller has to wait for the server's DO
    // first.
    if (com_port() != Acceptance::accepted) {
        return false;
    }
    std::uint8_t bytes[COM_PORT_COMMAND_CAPACITY];
    // Encoded aside first, because the doubling decides the length and the command must go in
    // whole or not at all.
    const std::size_t size = encode_com_port_command(command, value, bytes);
    if (OUTPUT_CAPACITY - output_size_ < size) {
        return false;
    }
    unit_begins_ = true;
    for (std::size_t i = 0; i < size; ++i) {
        put(bytes[i]);
    }
    return true;
}

// `count` is the number of bytes taken from the front. With a 7-byte command waiting and 3 taken,
// byte 3 is not the start of a unit, so output_cut_ becomes true; taking the other 4 empties the
// buffer and clears it.
void Rfc2217Session::consume_output(std::size_t count) {
    if (count >= output_size_) {
        output_size_ = 0;
        output_cut_ = false;
        return;
    }
    // With nothing taken the front byte is the same, so the flag keeps its value. It must be read
    // before the marks are moved below.
    if (count > 0) {
        output_cut_ = !unit_start_[count];
    }
    for (std::size_t i = count; i < output_size_; ++i) {
        output_[i - count] = output_[i];
        unit_start_[i - count] = unit_start_[i];
    }
    output_size_ -= count;
}

Rfc2217Session::Acceptance Rfc2217Session::com_port() const {
    // Follows the current state, not the first answer: a DONT that comes after acceptance turns
    // this to refused.
    switch (us_[COM_PORT_OPTION]) {
        case Side::yes:
            return Acceptance::accepted;
        case Side::want_yes:
            return Acceptance::pending;
        default:
            return Acceptance::refused;
    }
}

bool Rfc2217Session::binary_out() const {
    return us_[BINARY] == Side::yes;
}

bool Rfc2217Session::binary_in() const {
    return him_[BINARY] == Side::yes;
}

void Rfc2217Session::add_note(NoteKind kind, std::uint8_t option, std::uint32_t value) {
    // One bit per option in the row of its kind: option 44 is byte 5, bit 4. The table has eight
    // rows for the eight kinds, so a new kind needs another row.
    std::uint8_t& bits = noted_[static_cast<int>(kind)][option / 8];
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (option % 8));
    if ((bits & bit) != 0) {
        return;
    }
    // Set before the room check, so a note that was lost is counted once and does not come back
    // after clear_notes. The value is not part of the key: a second unknown command under the same
    // option adds no note.
    bits |= bit;
    if (note_count_ >= NOTE_CAPACITY) {
        ++notes_lost_;
        return;
    }
    notes_[note_count_++] = Note{kind, option, value};
}

// RFC 1143 without the queue bits: this side never changes its mind, so an
// answer is sent only for a request that changes a state, and a server that
// repeats itself gets no loop out of us.
void Rfc2217Session::command(std::uint8_t verb, std::uint8_t option) {
    // WILL and WONT speak of the server's side and are answered with DO or DONT; DO and DONT speak
    // of ours and are answered with WILL or WONT.
    switch (verb) {
        case WILL:
            offered(him_[option], option, DO, DONT, 1);
            break;
        case WONT:
            withdrawn(him_[option], option, DONT, 1);
            break;
        case DO:
            offered(us_[option], option, WILL, WONT, 0);
            break;
        case DONT:
            withdrawn(us_[option], option, WONT, 0);
            break;
        default:
            break;
    }
}

void Rfc2217Session::offered(Side& side, std::uint8_t option, std::uint8_t yes, std::uint8_t no,
                             std::uint32_t theirs) {
    // A refusal leaves the side off, so a repeated offer is refused again, though noted once. An
    // offer for a side that is already on falls through without a reply.
    if (side == Side::no) {
        if (accepted_option(option)) {
            side = Side::yes;
            put_reply(yes, option);
        } else {
            put_reply(no, option);
            add_note(NoteKind::refused_theirs, option, theirs);
        }
    } else if (side == Side::want_yes) {
        // This is the server's yes to our own request; replying to it could start an endless
        // exchange.
        side = Side::yes;
    } else if (side == Side::want_no) {
        side = Side::no;
    }
}

void Rfc2217Session::withdrawn(Side& side, std::uint8_t option, std::uint8_t no,
                               std::uint32_t theirs) {
    // Only a side that was on owes a reply. After our WILL 44, a DONT 44 is itself the answer: the
    // side goes from want_yes to no, nothing is queued, and com_port() turns to refused.
    if (side == Side::yes) {
        side = Side::no;
        put_reply(no, option);
        add_note(NoteKind::withdrew, option, theirs);
    } else if (side == Side::want_yes) {
        side = Side::no;
        add_note(NoteKind::refused_ours, option, theirs);
    } else if (side == Side::want_no) {
        side = Side::no;
    }
}

void Rfc2217Session::data_byte(std::uint8_t byte) {
    // Counts each byte, also those that no buffer has room for. drop_data resets this count but
    // leaves the first data and the answer as they are.
    ++data_waiting_;
    if (first_data_size_ < FIRST_DATA_CAPACITY) {
        first_data_[first_data_size_++] = byte;
    }
    if (!answering_) {
        return;
    }
    if (answer_size_ < ANSWER_CAPACITY) {
        answer_[answer_size_++] = byte;
    } else {
        ++answer_dropped_;
    }
}

// Discards an earlier answer, so it belongs before the command is sent; data that came before the
// call is not part of the answer.
void Rfc2217Session::start_answer() {
    answering_ = true;
    answer_size_ = 0;
    answer_dropped_ = 0;
}

void Rfc2217Session::receive(const std::uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        // A refused byte is offered once more. That cannot loop, because take has then moved to
        // the command state, which accepts whatever byte it gets.
        if (take(bytes[i])) {
            ++i;
        }
    }
}

bool Rfc2217Session::take(std::uint8_t byte) {
    switch (parse_) {
        case Parse::data:
            if (byte == IAC) {
                parse_ = Parse::command;
            } else {
                data_byte(byte);
            }
            break;
        case Parse::command:
            if (byte == IAC) {
                data_byte(byte);
                parse_ = Parse::data;
            } else if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
                // Kept in a member because the option byte may only come with the next read.
                verb_ = byte;
                parse_ = Parse::option;
            } else if (byte == SB) {
                parse_ = Parse::sb_option;
            } else {
                // NOP, GA, DM, BRK, an SE out of place and the rest: nothing to do.
                parse_ = Parse::data;
            }
            break;
        case Parse::option:
            command(verb_, byte);
            parse_ = Parse::data;
            break;
        case Parse::sb_option:
            sb_option_ = byte;
            sb_size_ = 0;
            sb_length_ = 0;
            parse_ = Parse::sb_data;
            break;
        case Parse::sb_data:
            if (byte == IAC) {
                parse_ = Parse::sb_iac;
            } else {
                sb_byte(byte);
            }
            break;
        case Parse::sb_iac:
            if (byte == IAC) {
                sb_byte(byte);
                parse_ = Parse::sb_data;
            } else if (byte == SE) {
                parse_ = Parse::data;
                subnegotiation_done();
            } else {
                // A command inside a subnegotiation: the subnegotiation is cut
                // off and dropped, and the byte is read again as a command.
                add_note(NoteKind::malformed, sb_option_, 0);
                // Example: 255 250 44 107 255 251 1 drops the unfinished report and then handles
                // WILL 1. If the 251 were consumed here, the option byte after it would be
                // misread.
                parse_ = Parse::command;
                return false;
            }
            break;
    }
    return true;
}

void Rfc2217Session::sb_byte(std::uint8_t byte) {
    if (sb_size_ < SUBNEGOTIATION_CAPACITY) {
        sb_[sb_size_++] = byte;
    }
    // Goes on counting past the buffer, so that a body of exactly 64 bytes can be told from a
    // longer one.
    ++sb_length_;
}

void Rfc2217Session::subnegotiation_done() {
    // A body of 70 bytes has 64 kept and a length of 70; it is dropped whole instead of being read
    // in its shortened form, and the note carries the 70.
    if (sb_length_ > SUBNEGOTIATION_CAPACITY) {
        add_note(NoteKind::overlong, sb_option_,
                 sb_length_ > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sb_length_));
        return;
    }
    if (sb_option_ == COM_PORT_OPTION) {
        com_port_reply(sb_, sb_size_);
    }
    // Subnegotiations of options that are not on are ignored.
}

// Each answer stores its value and raises a counter. The counter is what shows that a new answer
// has come when the value is the same as before. A body of 107 and 30h sets the modem state to 30h
// and adds one report.
void Rfc2217Session::com_port_reply(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) {
        add_note(NoteKind::malformed, COM_PORT_OPTION, 0);
        return;
    }
    const std::uint8_t command = bytes[0];
    // The answers that carry one byte, and must carry exactly one.
    const bool one_byte = command == SERVER_OFFSET + SET_CONTROL ||
                          command == SERVER_OFFSET + NOTIFY_MODEMSTATE ||
                          command == SERVER_OFFSET + PURGE_DATA;
    // Guards the reads of bytes[1] below: with one byte only, that place would hold a leftover of
    // an earlier subnegotiation or nothing set at all.
    if (one_byte && count != 2) {
        add_note(NoteKind::malformed, COM_PORT_OPTION, command);
        return;
    }
    switch (command) {
        case SERVER_OFFSET + NOTIFY_MODEMSTATE:
            modem_state_ = bytes[1];
            ++modem_reports_;
            break;
        case SERVER_OFFSET + SET_CONTROL:
            control_answer_ = bytes[1];
            ++control_answers_;
            break;
        case SERVER_OFFSET + PURGE_DATA:
            purge_answer_ = bytes[1];
            ++purge_answers_;
            break;
        case SERVER_OFFSET + FLOWCONTROL_SUSPEND:
            // The flag follows each suspend and resume, while the notes tell only the first of
            // each.
            suspended_ = true;
            add_note(NoteKind::flow_suspended, COM_PORT_OPTION, 0);
            break;
        case SERVER_OFFSET + FLOWCONTROL_RESUME:
            suspended_ = false;
            add_note(NoteKind::flow_resumed, COM_PORT_OPTION, 0);
            break;
        // What the server tells of its signature, line settings, line state and
        // masks needs nothing here.
        case SERVER_OFFSET + SIGNATURE:
        case SERVER_OFFSET + 1:
        case SERVER_OFFSET + 2:
        case SERVER_OFFSET + 3:
        case SERVER_OFFSET + 4:
        case SERVER_OFFSET + NOTIFY_LINESTATE:
        case SERVER_OFFSET + 10:
        case SERVER_OFFSET + SET_MODEMSTATE_MASK:
            break;
        default:
            // The number is noted as received, offset included; a reply sent without the offset,
            // such as a bare 5, ends up here too.
            add_note(NoteKind::unknown_command, COM_PORT_OPTION, command);
            break;
    }
}

}  // namespace linegate::linux_platform
