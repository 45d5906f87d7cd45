// The program on Linux: the terminal under the console, the serial driver
// under the port, and one run of the program.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "app/program.h"
#include "console/console.h"
#include "modem/fossil_port.h"
#include "platform/linux/host/linux_host.h"
#include "platform/linux/host/tick_clock.h"
#include "platform/linux/ports/driver_stack.h"
#include "platform/linux/process/exit_report.h"
#include "platform/linux/process/job_control.h"
#include "platform/linux/process/journal_stream.h"
#include "platform/linux/terminal/terminal_display.h"
#include "platform/linux/terminal/terminal_keyboard.h"
#include "platform/linux/terminal/terminal_kind.h"
#include "platform/linux/terminal/utf8_locale.h"

namespace {

// The command tail as the program gets it: the arguments joined by single blanks,
// closed by a carriage return.
std::vector<char> command_tail(int argc, char** argv) {
    std::vector<char> tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            tail.push_back(' ');
        }
        tail.insert(tail.end(), argv[i], argv[i] + std::strlen(argv[i]));
    }
    tail.push_back('\r');
    return tail;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace linegate;
    using namespace linegate::linux_platform;

    open_missing_standard_streams();
    install_signal_handlers();
    // UTF-8 or ASCII on the terminal, told from the locale's name: the program
    // never loads the locale (its tables would cost more memory than the rest).
    const bool utf8 =
        locale_names_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    // Cursor addressing and colour, told from TERM and NO_COLOR: a terminal that
    // cannot move its cursor gets the text form that redirected output gets.
    const TerminalKind kind = terminal_kind(std::getenv("TERM"), std::getenv("NO_COLOR"));
    std::vector<char> tail = command_tail(argc, argv);

    // The environment is read here only. The drivers come first: their note
    // after the screen then runs after everything else is restored.
    DriverStack drivers({.ports = std::getenv("LINEGATE_PORTS"),
                         .trace = std::getenv("LINEGATE_TRACE"),
                         .lock_dir = std::getenv("LINEGATE_LOCK_DIR"),
                         .expect_ok = std::getenv("LINEGATE_EXPECT_OK")});

    // Under systemd, standard output and error may be the journal.
    const char* journal = std::getenv("JOURNAL_STREAM");
    drivers.set_error_to_journal(is_journal_stream(journal, STDERR_FILENO));
    LinuxHost host(STDIN_FILENO, STDOUT_FILENO, utf8, is_journal_stream(journal, STDOUT_FILENO),
                   kind.addressing);
    host.set_exit_report(&drivers);
    // A stop gives the terminal back and a continue takes it again; whether the
    // process is in the foreground is asked of whichever stream is the terminal.
    install_job_control(!host.input_redirected() ? STDIN_FILENO
                        : host.output_terminal() ? STDOUT_FILENO
                                                 : -1);
    TerminalDisplay display(STDOUT_FILENO, !host.output_redirected(), utf8, kind.colour);
    TerminalKeyboard keyboard(STDIN_FILENO, !host.input_redirected(), utf8, &display);
    TickClock clock(STDIN_FILENO, !host.input_redirected(), &display);
    Console console(display, keyboard, clock, host);
    FossilPort port(drivers.driver());

    console.start_console();
    run_program(console, port, std::span<char>(tail));
}
