/*
 * Drives one hook command from port opening to program exit. The port must answer with
 * FOSSIL_SIGNATURE and carrier must be absent before DTR is dropped and raised and the command
 * sent. Each outcome ends in a show function that prints its screen and calls end_program, so
 * control never comes back and the steps after a failed check are not reached. Faults are
 * collected by the port and looked at twice: before sending and after closing.
 */
#include "modem/hook_sequence.h"

#include <string_view>

#include "modem/truth.h"

namespace linegate {
namespace {

// The settings handed to open_port: 8 data bits, no parity, baud 0 (keep the
// rate and format the driver has), no flow control, through the driver.
constexpr std::int16_t DATA_BITS = 8;
constexpr std::int16_t PARITY_NONE = 0;
constexpr std::int32_t BAUD_KEEP = 0;
constexpr std::int16_t FLOW_CONTROL_NONE = 0;
constexpr std::int16_t THROUGH_DRIVER = 1;

constexpr std::string_view CARRIER_REFUSAL =
    "                     Carrier detected -- no command sent!";
constexpr std::string_view ONHOOK_CONFIRMATION = "                         Onhook command sent.";
constexpr std::string_view OFFHOOK_CONFIRMATION = "                         Offhook command sent.";

constexpr std::string_view NOT_RESPONDING[] = {
    " The DigiBoard is not responding.  Be sure that you have enabled",
    " the FOSSIL driver (DIGIFOS or its equivalent)  before executing",
    " the LINEGATE program.   Then DISABLE the FOSSIL after LINEGATE.",
};
constexpr std::string_view SUGGESTED_BATCH[] = {
    " @echo off",
    " df on <port>",
    " fos <port>",
    " df off <port>",
};

[[noreturn]] void show_driver_not_responding(Console& console) {
    console.locate(5, 1);
    console.set_colour(15, 0);
    for (std::string_view line : NOT_RESPONDING) {
        console.print_line(line);
    }
    console.print_line("");
    console.set_colour(7, 0);
    console.print_line(" Suggested batch file:");
    console.print_line("");
    for (std::string_view line : SUGGESTED_BATCH) {
        console.print_line(line);
    }
    console.print_line("");
    console.end_program(ExitStatus::driver_not_responding);
}

[[noreturn]] void show_carrier_refusal(Console& console) {
    console.print_line(CARRIER_REFUSAL);
    console.print_line("");
    console.end_program(ExitStatus::carrier_detected);
}

[[noreturn]] void show_confirmation(Console& console, bool on_hook) {
    console.print_line("");
    console.print_line(on_hook ? ONHOOK_CONFIRMATION : OFFHOOK_CONFIRMATION);
    console.print_line("");
    console.end_program(ExitStatus::command_sent);
}

}  // namespace

void run_hook_sequence(const HookRequest& request, FossilPort& port, Console& console) {
    // Port number 0 makes open_port return without writing status, so this 0 stays, fails the
    // signature test and leads to the not-responding screen.
    std::int16_t status = 0;
    port.set_carrier_watch(1);
    port.open_port(request.port_number, status, DATA_BITS, PARITY_NONE, BAUD_KEEP,
                   FLOW_CONTROL_NONE, THROUGH_DRIVER);
    if (status != static_cast<std::int16_t>(FOSSIL_SIGNATURE)) {
        show_driver_not_responding(console);
    }
    const bool carrier_absent = port.carrier_absent() != 0;
    // A device that failed under the status call cannot tell whether a call is in
    // progress; nothing is sent to it.
    if (port.device_fault()) {
        show_driver_not_responding(console);
    }
    if (!carrier_absent) {
        show_carrier_refusal(console);
    }
    // Carrier was just found absent, so mode 1 would make send_text withhold the characters; mode
    // 0 sends them regardless.
    port.set_carrier_watch(0);
    port.set_dtr(0);
    console.pause(1);
    const bool on_hook = is_set(request.restore_on_hook);
    // Six bytes with no closing zero, so send_text gets the length explicitly. A restore_on_hook
    // of -1 gives ATH0, CR, LF; 0, or any other value such as 1, gives ATH1, CR, LF.
    char command[6] = {'A', 'T', 'H', on_hook ? '0' : '1', 0, 0};
    command[4] = static_cast<char>(console.char_text(13).at(0));
    command[5] = static_cast<char>(console.char_text(10).at(0));
    port.set_dtr(1);
    console.pause(1);
    port.send_text(std::string_view(command, sizeof command));
    console.pause(1);
    port.purge_input();
    console.pause(1);
    // Closing comes before the last fault check, so a failure during deinitialise also withholds
    // the confirmation.
    port.close_port();
    // The command cannot be known to have gone out when the device failed on the way.
    if (port.device_fault()) {
        show_driver_not_responding(console);
    }
    show_confirmation(console, on_hook);
}

}  // namespace linegate
