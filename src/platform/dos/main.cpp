// The program on DOS: text memory, the BIOS keyboard and timer under the
// console, the FOSSIL driver on INT 14h under the port, and one run of the
// program on the command tail in the program segment prefix.
#include <span>

#include "app/program.h"
#include "console/console.h"
#include "modem/fossil_port.h"
#include "platform/dos/bios_clock.h"
#include "platform/dos/bios_keyboard.h"
#include "platform/dos/dos_host.h"
#include "platform/dos/fossil_interrupt.h"
#include "platform/dos/key_watch.h"
#include "platform/dos/text_display.h"

// PSP:0081h, placed by the linker script: the command tail that DOS closes
// with a carriage return; it runs to the end of the prefix at most.
extern "C" char __psp_command_tail[];
namespace {
constexpr std::size_t COMMAND_TAIL_ROOM = 0x100 - 0x81;
}

extern "C" int main() {
    using namespace linegate;
    using namespace linegate::dos_platform;

    KeyWatch key_watch;
    DosHost host(key_watch);
    TextDisplay display;
    BiosKeyboard keyboard(host.input_redirected());
    BiosClock clock(key_watch);
    Console console(display, keyboard, clock, host);
    FossilInterrupt driver;
    FossilPort port(driver);

    key_watch.install();
    console.start_console();
    run_program(console, port, std::span<char>(__psp_command_tail, COMMAND_TAIL_ROOM));
}
