#include "platform/dos/bios_keyboard.h"

#include "platform/dos/far_memory.h"
#include "platform/dos/processor.h"
#include "platform/dos/registers.h"

namespace linegate::dos_platform {
namespace {

// BIOS data: the keyboard buffer's head and tail; equal when it is empty.
constexpr std::uint16_t BUFFER_HEAD = 0x001A;
constexpr std::uint16_t BUFFER_TAIL = 0x001C;

bool bios_key_waiting() {
    Registers r;
    r.ax = 0x0100;  // ZF set: no key
    interrupt<0x16>(r);
    return !r.zero;
}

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
    if (!bios_key_waiting()) {
        return key;
    }
    Registers r;
    r.ax = 0x0000;  // AL the character, AH the scan code
    interrupt<0x16>(r);
    if (low_byte(r.ax) == 0) {
        // An extended key, or the 0000h that Ctrl+Break leaves.
        key.length = 2;
        key.bytes[0] = 0;
        key.bytes[1] = high_byte(r.ax);
    } else {
        key.length = 1;
        key.bytes[0] = low_byte(r.ax);
    }
    return key;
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
    while (bios_key_waiting()) {
        Registers r;
        r.ax = 0x0000;
        interrupt<0x16>(r);
    }
}

}  // namespace linegate::dos_platform
