#include "platform/dos/bios_keyboard.h"

#include "platform/dos/bios_codes.h"
#include "platform/dos/far_memory.h"
#include "platform/dos/processor.h"
#include "platform/dos/registers.h"

namespace linegate::dos_platform {
namespace {

// BIOS data: the keyboard buffer's head and tail; equal when it is empty.
constexpr std::uint16_t BUFFER_HEAD = 0x001A;
constexpr std::uint16_t BUFFER_TAIL = 0x001C;

// BIOS data: keyboard flags; bit 4 tells an enhanced (101-key) keyboard and
// the BIOS functions 10h and 11h for it.
constexpr std::uint16_t KEYBOARD_FLAGS_3 = 0x0096;
constexpr std::uint8_t ENHANCED_KEYBOARD = 0x10;

// The next byte of standard input, or false at its end (or on a read error).
bool read_input_byte(std::uint8_t& byte) {
    Registers r;
    r.ax = 0x3F00;
    r.bx = 0;
    r.cx = 1;
    r.dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&byte));
    interrupt<0x21>(r);
    return !r.carry && r.ax == 1;
}

}  // namespace

BiosKeyboard::BiosKeyboard(bool input_redirected) : input_redirected_(input_redirected) {
    if ((far_read8(BIOS_DATA_SEGMENT, KEYBOARD_FLAGS_3) & ENHANCED_KEYBOARD) != 0) {
        check_function_ = 0x11;
        read_function_ = 0x10;
    }
}

bool BiosKeyboard::key_waiting() {
    Registers r;
    r.ax = make_word(check_function_, 0);  // ZF set: no key
    interrupt<0x16>(r);
    return !r.zero;
}

KeyText BiosKeyboard::take_bios_key() {
    Registers r;
    r.ax = make_word(read_function_, 0);  // AL the character, AH the scan code
    interrupt<0x16>(r);
    return key_from_bios(r.ax);
}

KeyText BiosKeyboard::take_key() {
    KeyText key;
    if (input_redirected_) {
        std::uint8_t byte = 0;
        if (read_input_byte(byte)) {
            key.length = 1;
            key.bytes[0] = byte;
        } else {
            key.end_of_input = true;
        }
        return key;
    }
    if (!key_waiting()) {
        return key;
    }
    return take_bios_key();
}

void BiosKeyboard::wait_for_key() {
    if (input_redirected_) {
        return;  // the next take_key reads a byte or finds the end
    }
    for (;;) {
        interrupts_off();
        if (far_read16(BIOS_DATA_SEGMENT, BUFFER_HEAD) !=
            far_read16(BIOS_DATA_SEGMENT, BUFFER_TAIL)) {
            interrupts_on();
            return;
        }
        wait_for_interrupt();
    }
}

void BiosKeyboard::discard_keys() {
    if (input_redirected_) {
        return;  // typed keys are the keyboard's; standard input is left as it is
    }
    while (key_waiting()) {
        take_bios_key();
    }
}

}  // namespace linegate::dos_platform
