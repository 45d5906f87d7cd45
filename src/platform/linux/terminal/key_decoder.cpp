#include "platform/linux/terminal/key_decoder.h"

#include "platform/linux/terminal/cp437.h"

namespace linegate::linux_platform {
namespace {

constexpr std::uint8_t ESC = 0x1B;
// Alt with '[': also what Esc [ alone is taken for.
constexpr std::uint8_t SCAN_ALT_OPEN_BRACKET = 26;

// A key with its scan codes alone and with Shift, Ctrl and Alt held, as the PC
// keyboard gives them (Alt wins over Ctrl, Ctrl over Shift).
struct ScanSet {
    std::uint8_t plain;
    std::uint8_t shift;
    std::uint8_t ctrl;
    std::uint8_t alt;
};

constexpr ScanSet function_key(int n) {
    if (n == 11) {
        return {133, 135, 137, 139};
    }
    if (n == 12) {
        return {134, 136, 138, 140};
    }
    const auto i = static_cast<std::uint8_t>(n - 1);
    return {static_cast<std::uint8_t>(59 + i), static_cast<std::uint8_t>(84 + i),
            static_cast<std::uint8_t>(94 + i), static_cast<std::uint8_t>(104 + i)};
}

// The numbers below are the PC keyboard's scan codes, as its BIOS gives them after a 0
// byte; a program written for that keyboard knows its keys by them.
constexpr ScanSet UP = {72, 72, 141, 152};
constexpr ScanSet DOWN = {80, 80, 145, 160};
constexpr ScanSet LEFT = {75, 75, 115, 155};
constexpr ScanSet RIGHT = {77, 77, 116, 157};
constexpr ScanSet HOME = {71, 71, 119, 151};
constexpr ScanSet END = {79, 79, 117, 159};
constexpr ScanSet PAGE_UP = {73, 73, 132, 153};
constexpr ScanSet PAGE_DOWN = {81, 81, 118, 161};
constexpr ScanSet INSERT = {82, 82, 146, 162};
constexpr ScanSet DELETE = {83, 83, 147, 163};
constexpr ScanSet NONE = {0, 0, 0, 0};

// The xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
std::uint8_t with_modifiers(const ScanSet& set, int modifier) {
    const int bits = modifier > 1 ? modifier - 1 : 0;
    if (bits & 2) {
        return set.alt;
    }
    if (bits & 4) {
        return set.ctrl;
    }
    if (bits & 1) {
        return set.shift;
    }
    return set.plain;
}

// A letter, cursor or editing key named by the final byte of CSI or SS3.
ScanSet by_final(std::uint8_t final_byte) {
    switch (final_byte) {
        case 'A':
            return UP;
        case 'B':
            return DOWN;
        case 'C':
            return RIGHT;
        case 'D':
            return LEFT;
        case 'H':
            return HOME;
        case 'F':
            return END;
        case 'P':
            return function_key(1);
        case 'Q':
            return function_key(2);
        case 'R':
            return function_key(3);
        case 'S':
            return function_key(4);
        default:
            return NONE;
    }
}

// The keys of the VT form CSI n ~.
ScanSet by_number(int n) {
    switch (n) {
        case 1:
        case 7:
            return HOME;
        case 2:
            return INSERT;
        case 3:
            return DELETE;
        case 4:
        case 8:
            return END;
        case 5:
            return PAGE_UP;
        case 6:
            return PAGE_DOWN;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return function_key(n - 10);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return function_key(n - 11);
        case 23:
            return function_key(11);
        case 24:
            return function_key(12);
        default:
            return NONE;
    }
}

// Scan codes of the letter keys A to Z, which Alt with a letter gives.
// (Alt with another key gives that key's scan code, as in complete_alt.)
constexpr std::uint8_t LETTER_SCAN[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

}  // namespace

bool KeyDecoder::complete(KeyText key) {
    key_ = key;
    state_ = State::start;
    parameter_count_ = 0;
    malformed_ = false;
    return true;
}

bool KeyDecoder::complete_character(std::uint8_t code) {
    KeyText key;
    key.length = 1;
    key.bytes[0] = code;
    return complete(key);
}

bool KeyDecoder::complete_scan(std::uint8_t scan) {
    KeyText key;
    key.length = 2;
    key.bytes[0] = 0;
    key.bytes[1] = scan;
    return complete(key);
}

bool KeyDecoder::complete_unknown() {
    return complete_scan(SCAN_UNKNOWN);
}

// A terminal sends Alt with a key as Esc followed by the key.
bool KeyDecoder::complete_alt(std::uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') {
        return complete_scan(LETTER_SCAN[byte - 'a']);
    }
    if (byte >= 'A' && byte <= 'Z') {
        return complete_scan(LETTER_SCAN[byte - 'A']);
    }
    if (byte >= '1' && byte <= '9') {
        return complete_scan(static_cast<std::uint8_t>(120 + (byte - '1')));
    }
    switch (byte) {
        case '0':
            return complete_scan(129);
        case '-':
            return complete_scan(130);
        case '=':
            return complete_scan(131);
        case '[':
            return complete_scan(SCAN_ALT_OPEN_BRACKET);
        case ']':
            return complete_scan(27);
        case ESC:
            return complete_scan(1);
        case 0x7F:
        case 0x08:
            return complete_scan(14);
        case '\t':
            return complete_scan(165);
        case '\r':
            return complete_scan(28);
        default:
            return complete_unknown();
    }
}

bool KeyDecoder::parameters(int& first, int& second) const {
    first = 1;
    second = 1;
    if (malformed_) {
        return false;
    }
    int values[2] = {-1, -1};
    int index = 0;
    for (std::size_t i = 0; i < parameter_count_; ++i) {
        const std::uint8_t b = parameter_bytes_[i];
        if (b == ';') {
            if (++index > 1) {
                return false;
            }
            continue;
        }
        if (b < '0' || b > '9') {
            return false;  // a private marker or a sub-parameter
        }
        const int digit = b - '0';
        values[index] = values[index] < 0 ? digit : values[index] * 10 + digit;
        if (values[index] > 999) {
            return false;
        }
    }
    if (values[0] >= 0) {
        first = values[0];
    }
    if (values[1] >= 0) {
        second = values[1];
    }
    return true;
}

bool KeyDecoder::complete_csi(std::uint8_t final_byte) {
    int first = 1;
    int modifier = 1;
    if (!parameters(first, modifier)) {
        return complete_unknown();
    }
    if (final_byte == '~') {
        return complete_scan(with_modifiers(by_number(first), modifier));
    }
    if (final_byte == '^') {  // rxvt: Ctrl with an editing or function key
        return complete_scan(with_modifiers(by_number(first), 5));
    }
    if (final_byte == 'Z') {  // back tab: Shift with Tab
        return complete_scan(15);
    }
    return complete_scan(with_modifiers(by_final(final_byte), modifier));
}

bool KeyDecoder::complete_ss3(std::uint8_t final_byte) {
    int first = 1;
    int modifier = 1;
    if (!parameters(first, modifier)) {
        return complete_unknown();
    }
    // Some terminals put the modifier alone between O and the final byte.
    if (parameter_count_ > 0 && modifier == 1) {
        modifier = first;
    }
    return complete_scan(with_modifiers(by_final(final_byte), modifier));
}

bool KeyDecoder::feed(std::uint8_t byte) {
    switch (state_) {
        case State::start:
            if (byte == ESC) {
                state_ = State::escape;
                return false;
            }
            if (utf8_ && byte >= 0xC2 && byte <= 0xF4) {
                state_ = State::utf8;
                continuation_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
                point_ = byte & (byte >= 0xF0 ? 0x07u : byte >= 0xE0 ? 0x0Fu : 0x1Fu);
                return false;
            }
            return complete_character(byte);
        case State::escape:
            if (byte == '[') {
                state_ = State::csi;
                return false;
            }
            if (byte == 'O') {
                state_ = State::ss3;
                return false;
            }
            return complete_alt(byte);
        case State::csi:
            if (byte == '[' && parameter_count_ == 0) {
                state_ = State::linux_function;
                return false;
            }
            [[fallthrough]];
        case State::ss3:
            if (byte >= 0x20 && byte <= 0x3F) {
                // Parameter bytes (0-9 ; < = > ?) and intermediates (space to /).
                if (byte < 0x30 || parameter_count_ == MAX_PARAMETER_BYTES) {
                    malformed_ = true;
                } else {
                    parameter_bytes_[parameter_count_++] = byte;
                }
                return false;
            }
            if (byte >= 0x40 && byte <= 0x7E) {
                return state_ == State::csi ? complete_csi(byte) : complete_ss3(byte);
            }
            // A control byte inside the sequence cuts it off; it belongs to this key.
            return complete_unknown();
        case State::linux_function:
            // The Linux console's F1 to F5: Esc [ [ A to E.
            if (byte >= 'A' && byte <= 'E') {
                return complete_scan(function_key(byte - 'A' + 1).plain);
            }
            return complete_unknown();
        case State::utf8: {
            if ((byte & 0xC0) != 0x80) {
                return complete_character('?');
            }
            point_ = (point_ << 6) | (byte & 0x3Fu);
            if (--continuation_left_ > 0) {
                return false;
            }
            const int code = unicode_to_cp437(point_);
            return complete_character(code > 0 ? static_cast<std::uint8_t>(code) : '?');
        }
    }
    return false;
}

KeyText KeyDecoder::finish() {
    switch (state_) {
        case State::start:
            return KeyText{};
        case State::escape:
            complete_character(ESC);
            break;
        case State::csi:
            // Esc [ alone is Alt with [.
            if (parameter_count_ == 0 && !malformed_) {
                complete_scan(SCAN_ALT_OPEN_BRACKET);
            } else {
                complete_unknown();
            }
            break;
        case State::ss3:
            if (parameter_count_ == 0 && !malformed_) {
                complete_scan(LETTER_SCAN['O' - 'A']);
            } else {
                complete_unknown();
            }
            break;
        case State::linux_function:
            complete_unknown();
            break;
        case State::utf8:
            complete_character('?');
            break;
    }
    return key_;
}

}  // namespace linegate::linux_platform
