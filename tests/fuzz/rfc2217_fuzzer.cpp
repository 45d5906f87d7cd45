// Fuzzes the Telnet/RFC 2217 reply parser with any bytes from a server. The
// first input byte picks how the rest is cut into reads. The same stream fed
// byte by byte and in those pieces must end in the same state with the same
// answers; the answers are only three-byte negotiation commands, never more
// than one per command the server sent, agree only to the options this client
// does, and every buffer and list stays within its fixed size. The scanner
// the restore uses on the way out counts the same SET-CONTROL answers as the
// session.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "input_reader.h"
#include "platform/linux/network/rfc2217_session.h"

namespace linegate::fuzz {
namespace {

using linux_platform::ControlAnswerScanner;
using linux_platform::Rfc2217Session;
namespace telnet = linux_platform::telnet;

constexpr std::size_t OPENING_SIZE = 15;  // five three-byte offers

std::string state_of(const Rfc2217Session& s) {
    std::string text;
    auto add = [&text](std::uint64_t value) { text += std::to_string(value) + " "; };
    add(static_cast<int>(s.com_port()));
    add(s.binary_out());
    add(s.binary_in());
    add(s.modem_state());
    add(s.modem_reports());
    add(s.control_answer());
    add(s.control_answers());
    add(s.purge_answer());
    add(s.purge_answers());
    add(s.suspended());
    add(s.data_waiting());
    add(s.first_data_size());
    text.append(reinterpret_cast<const char*>(s.first_data()), s.first_data_size());
    add(s.notes_lost());
    for (std::size_t i = 0; i < s.note_count(); ++i) {
        add(static_cast<int>(s.note(i).kind));
        add(s.note(i).option);
        add(s.note(i).value);
    }
    return text;
}

void take_output(Rfc2217Session& session, std::string& sent) {
    FUZZ_CHECK(session.output_size() <= Rfc2217Session::OUTPUT_CAPACITY);
    sent.append(reinterpret_cast<const char*>(session.output()), session.output_size());
    session.consume_output(session.output_size());
    FUZZ_CHECK(session.output_size() == 0);
}

bool supported(std::uint8_t option) {
    return option == telnet::BINARY || option == telnet::SUPPRESS_GO_AHEAD ||
           option == telnet::COM_PORT_OPTION;
}

// Negotiation commands in the server's stream (IAC WILL/WONT/DO/DONT, outside
// subnegotiations, IAC IAC being data), at most: every IAC counted once.
std::size_t most_commands(const std::uint8_t* data, std::size_t size) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < size; ++i) {
        if (data[i] == telnet::IAC && data[i + 1] >= telnet::WILL && data[i + 1] <= telnet::DONT) {
            ++count;
        }
    }
    return count;
}

}  // namespace
}  // namespace linegate::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace linegate::fuzz;
    if (size == 0) {
        return 0;
    }
    const std::uint8_t cut = data[0];
    const std::uint8_t* stream = data + 1;
    const std::size_t length = size - 1;

    Rfc2217Session bytewise;
    std::string bytewise_sent;
    bytewise.start();
    take_output(bytewise, bytewise_sent);
    for (std::size_t i = 0; i < length; ++i) {
        bytewise.receive(stream + i, 1);
        take_output(bytewise, bytewise_sent);
    }

    // Pieces of 1 to 64 bytes, their lengths stepping through a sequence the
    // first byte starts.
    Rfc2217Session pieces;
    std::string pieces_sent;
    pieces.start();
    take_output(pieces, pieces_sent);
    std::uint32_t step = cut * 2654435761u + 1;
    for (std::size_t at = 0; at < length;) {
        step = step * 1103515245u + 12345u;
        std::size_t piece = 1 + (step >> 16) % 64;
        if (piece > length - at) {
            piece = length - at;
        }
        pieces.receive(stream + at, piece);
        take_output(pieces, pieces_sent);
        at += piece;
    }

    FUZZ_CHECK(state_of(bytewise) == state_of(pieces));
    ControlAnswerScanner scanner;
    scanner.receive(stream, length);
    FUZZ_CHECK(scanner.answers() == bytewise.control_answers());
    FUZZ_CHECK(scanner.last_answer() == bytewise.control_answer());
    FUZZ_CHECK(bytewise_sent == pieces_sent);
    FUZZ_CHECK(!bytewise.overflowed() && !pieces.overflowed());
    FUZZ_CHECK(bytewise.note_count() <= Rfc2217Session::NOTE_CAPACITY);
    FUZZ_CHECK(bytewise.data_waiting() <= length);
    FUZZ_CHECK(bytewise.first_data_size() <= Rfc2217Session::FIRST_DATA_CAPACITY);
    FUZZ_CHECK(bytewise.modem_reports() <= length / 6);

    // The answers: whole negotiation commands, one at most per command received,
    // agreeing only to the options the client does.
    const std::string& sent = bytewise_sent;
    FUZZ_CHECK(sent.size() % 3 == 0);
    FUZZ_CHECK(sent.size() >= OPENING_SIZE);
    FUZZ_CHECK((sent.size() - OPENING_SIZE) / 3 <= most_commands(stream, length));
    for (std::size_t i = 0; i < sent.size(); i += 3) {
        const auto verb = static_cast<std::uint8_t>(sent[i + 1]);
        const auto option = static_cast<std::uint8_t>(sent[i + 2]);
        FUZZ_CHECK(static_cast<std::uint8_t>(sent[i]) == linegate::linux_platform::telnet::IAC);
        FUZZ_CHECK(verb >= linegate::linux_platform::telnet::WILL &&
                   verb <= linegate::linux_platform::telnet::DONT);
        if (verb == linegate::linux_platform::telnet::WILL ||
            verb == linegate::linux_platform::telnet::DO) {
            FUZZ_CHECK(supported(option));
        }
    }

    // A command queued now comes out with every 255 doubled.
    if (bytewise.com_port() == Rfc2217Session::Acceptance::accepted) {
        const std::uint8_t command = length > 0 ? stream[length - 1] : 0;
        FUZZ_CHECK(bytewise.queue_command(command, cut));
        const std::size_t expected = 7 + (command == 255) + (cut == 255);
        FUZZ_CHECK(bytewise.output_size() == expected);
        FUZZ_CHECK(bytewise.output()[expected - 2] == 255 &&
                   bytewise.output()[expected - 1] == 240);
    } else {
        FUZZ_CHECK(!bytewise.queue_command(0, 0));
    }
    return 0;
}
