/*
 * Reaches DOS through INT 21h for redirection checks, raw output, break handling and program end.
 * take_console saves the break setting and the INT 23h vector before replacing both;
 * release_console puts them back, with break_taken_ keeping the pair in step, and exit runs it
 * before terminating.
 */
#include "platform/dos/dos_host.h"

#include "platform/dos/registers.h"

extern "C" void break_handler();  // interrupt_handlers.S

namespace linegate::dos_platform {
namespace {

constexpr std::uint8_t BREAK_INTERRUPT = 0x23;
// Device information (INT 21h AX=4400h): a device, and which console side it is.
constexpr std::uint16_t IS_DEVICE = 0x0080;
constexpr std::uint16_t CONSOLE_INPUT = 0x0001;
constexpr std::uint16_t CONSOLE_OUTPUT = 0x0002;

// True when `handle` is the console device on the side given by `console_bit`.
bool is_console(std::uint16_t handle, std::uint16_t console_bit) {
    Registers r;
    r.ax = 0x4400;
    r.bx = handle;
    interrupt<0x21>(r);
    return !r.carry && (r.dx & IS_DEVICE) != 0 && (r.dx & console_bit) != 0;
}

}  // namespace

bool DosHost::input_redirected() {
    // A failed device query counts as redirected too.
    return !is_console(0, CONSOLE_INPUT);
}

bool DosHost::output_redirected() {
    return !is_console(1, CONSOLE_OUTPUT);
}

void DosHost::write_output(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        // CX holds 16 bits, so a long buffer goes out in parts: 40000 bytes as 32768 and 7232 if
        // DOS takes each whole. After a short write the loop resumes at the first unwritten byte.
        const std::uint16_t part = count > 0x8000 ? 0x8000 : static_cast<std::uint16_t>(count);
        Registers r;
        r.ax = 0x4000;
        r.bx = 1;
        r.cx = part;
        r.dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(bytes));
        interrupt<0x21>(r);
        if (r.carry || r.ax == 0) {
            return;  // write errors on standard output are ignored
        }
        bytes += r.ax;
        count -= r.ax;
    }
}

void DosHost::take_console() {
    // A second call would save the values already replaced, and the originals would be lost.
    if (break_taken_) {
        return;
    }
    Registers get;
    get.ax = 0x3300;
    interrupt<0x21>(get);
    break_setting_ = low_byte(get.dx);
    previous_break_handler_ = get_interrupt_vector(BREAK_INTERRUPT);
    break_taken_ = true;

    Registers off;
    off.ax = 0x3301;
    off.dx = 0;
    interrupt<0x21>(off);
    set_interrupt_vector(BREAK_INTERRUPT, own_address(break_handler));
}

void DosHost::release_console() {
    // Done even when the console was never taken.
    key_watch_.remove();
    if (!break_taken_) {
        return;
    }
    Registers set;
    set.ax = 0x3301;
    set.dx = break_setting_;
    interrupt<0x21>(set);
    set_interrupt_vector(BREAK_INTERRUPT, previous_break_handler_);
    break_taken_ = false;
}

void DosHost::exit(int status) {
    release_console();
    Registers r;
    // Only the low byte reaches DOS: 255 stays 255, 256 would become 0.
    r.ax = make_word(0x4C, static_cast<std::uint8_t>(status & 0xFF));
    interrupt<0x21>(r);
    __builtin_unreachable();
}

}  // namespace linegate::dos_platform
