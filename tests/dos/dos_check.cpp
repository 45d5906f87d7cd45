// Reads what a run under the DOS emulator left behind: compares a dump of the
// text screen with a golden screen, prints the test driver's log as one call a
// line, checks redirected output for the banner's four lines, and writes the
// driver function numbers for the test driver's assembly.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/program.h"
#include "console/screen_model.h"
#include "modem/driver_function.h"
#include "support/expected_screen.h"
#include "support/golden_screens.h"

namespace {

using linegate::Cell;
using linegate::SCREEN_COLUMNS;
using linegate::SCREEN_ROWS;
using linegate::ScreenModel;
using linegate::fakes::ExpectedScreen;

bool read_file(const char* path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The golden screens a whole run leaves, banner included.
bool golden(const std::string& name, ExpectedScreen& screen) {
    using namespace linegate::fakes;
    if (name == "calling-syntax") {
        screen = calling_syntax_screen();
    } else if (name == "help-prompt") {
        screen = help_prompt_screen();
    } else if (name == "overflow-report") {
        screen = overflow_report_screen();
    } else if (name == "not-responding") {
        screen = not_responding_screen();
        add_banner(screen);
    } else if (name == "carrier-refusal") {
        screen = carrier_refusal_screen();
        add_banner(screen);
    } else if (name == "offhook-sent" || name == "onhook-sent") {
        screen = command_sent_screen(name == "onhook-sent");
        add_banner(screen);
    } else {
        return false;
    }
    return true;
}

// dos_check screen NAME DUMP: 0 when the 4000-byte dump shows the golden screen.
int check_screen(const std::string& name, const char* dump_path) {
    ExpectedScreen screen;
    if (!golden(name, screen)) {
        std::fprintf(stderr, "no golden screen called %s\n", name.c_str());
        return 2;
    }
    std::string dump;
    if (!read_file(dump_path, dump)) {
        return 2;
    }
    // Text memory: a character byte and an attribute byte for each cell.
    constexpr std::size_t DUMP_SIZE = 2 * SCREEN_ROWS * SCREEN_COLUMNS;
    if (dump.size() != DUMP_SIZE) {
        std::fprintf(stderr, "%s holds %zu bytes, not %zu\n", dump_path, dump.size(), DUMP_SIZE);
        return 1;
    }
    ScreenModel actual;
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            const std::size_t at =
                2 * static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + (column - 1));
            actual.put(
                row, column,
                Cell{static_cast<std::uint8_t>(dump[at]), static_cast<std::uint8_t>(dump[at + 1])});
        }
    }
    const std::string differences = screen.differences(actual);
    if (!differences.empty()) {
        std::fprintf(stderr, "screen differs from %s:\n%s", name.c_str(), differences.c_str());
        return 1;
    }
    return 0;
}

std::uint16_t word_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

// dos_check calls LOG: one line per logged driver call, named as the fake driver
// of the unit tests names it, with the ticks since the first call:
// "init(2,0) 0", "dtr(2,1) 18", "transmit(2,65) 36".
int print_calls(const char* log_path) {
    std::string log;
    if (!read_file(log_path, log)) {
        return 2;
    }
    if (log.size() < 2 || log.size() != 2u + 10u * word_at(log, 0)) {
        std::fprintf(stderr, "%s is not a driver log (%zu bytes)\n", log_path, log.size());
        return 1;
    }
    const std::size_t count = word_at(log, 0);
    std::uint32_t first = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 2 + 10 * i;
        const unsigned function = static_cast<std::uint8_t>(log[at]);
        const unsigned al = static_cast<std::uint8_t>(log[at + 1]);
        const unsigned bx = word_at(log, at + 2);
        const unsigned dx = word_at(log, at + 4);
        const std::uint32_t tick =
            word_at(log, at + 6) | (std::uint32_t{word_at(log, at + 8)} << 16);
        if (i == 0) {
            first = tick;
        }
        char call[64];
        const auto known = static_cast<linegate::DriverFunction>(function);
        const char* name = linegate::function_name(known);
        switch (known) {
            case linegate::DriverFunction::initialise:
                std::snprintf(call, sizeof call, "%s(%u,%u)", name, dx, bx);
                break;
            case linegate::DriverFunction::set_line_parameters:
            case linegate::DriverFunction::set_flow_control:
                std::snprintf(call, sizeof call, "%s(%u,%02X)", name, dx, al);
                break;
            case linegate::DriverFunction::set_dtr:
            case linegate::DriverFunction::transmit:
                std::snprintf(call, sizeof call, "%s(%u,%u)", name, dx, al);
                break;
            case linegate::DriverFunction::status:
            case linegate::DriverFunction::purge_input:
            case linegate::DriverFunction::deinitialise:
                std::snprintf(call, sizeof call, "%s(%u)", name, dx);
                break;
            default:
                std::snprintf(call, sizeof call, "function%02X(%u,%02X)", function, dx, al);
                break;
        }
        std::printf("%s %lu\n", call, static_cast<unsigned long>(tick - first));
    }
    return 0;
}

// dos_check functions FILE: the driver function numbers as nasm equates,
// "FN_INIT equ 04h", for the test driver, so that its numbers are the ones
// the program calls.
int write_function_equates(const char* path) {
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) {
        std::perror(path);
        return 2;
    }
    std::fprintf(out, "; Generated by dos_check from modem/driver_function.h.\n");
    for (linegate::DriverFunction function : linegate::DRIVER_FUNCTIONS) {
        std::string name = linegate::function_name(function);
        for (char& c : name) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        std::fprintf(out, "FN_%s equ %02Xh\n", name.c_str(),
                     static_cast<unsigned>(linegate::function_number(function)));
    }
    return std::fclose(out) == 0 ? 0 : 2;
}

// dos_check banner FILE: 0 when FILE starts with the banner as four lines, the
// two title lines, the shadow's two bytes at the end of the second, the shadow
// line of 68 shade bytes and an empty line, each ending in CR LF.
int check_banner(const char* path) {
    std::string out;
    if (!read_file(path, out)) {
        return 2;
    }
    const std::string shade(1, '\xB1');
    const std::string banner = std::string(linegate::TITLE_LINE) + "\r\n" +
                               std::string(linegate::ORIGIN_LINE) + shade + shade + "\r\n" +
                               std::string(68, '\xB1') + "\r\n\r\n";
    if (out.compare(0, banner.size(), banner) != 0) {
        std::fprintf(stderr, "%s does not start with the banner's four lines\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "screen" && argc == 4) {
        return check_screen(argv[2], argv[3]);
    }
    if (command == "calls" && argc == 3) {
        return print_calls(argv[2]);
    }
    if (command == "functions" && argc == 3) {
        return write_function_equates(argv[2]);
    }
    if (command == "banner" && argc == 3) {
        return check_banner(argv[2]);
    }
    std::fprintf(stderr,
                 "use: dos_check screen NAME DUMP | calls LOG | functions FILE | banner FILE\n");
    return 2;
}
