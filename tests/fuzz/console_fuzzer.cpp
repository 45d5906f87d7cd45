// Fuzzes the console's screen rules. The input is a sequence of console
// operations with their arguments, run on fakes; after each one the cursor and
// the cell model must lie within the 80x25 screen, the display must mirror the
// model, row 25 may change only where the rules allow it, and an argument out
// of range must end the program with the fatal error report and nothing else.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "checking_display.h"
#include "console/console.h"
#include "console/display.h"
#include "fuzz_check.h"
#include "input_reader.h"
#include "report_text.h"
#include "support/fake_console.h"

namespace linegate::fuzz {
namespace {

// The checks' own branches are no part of what the search should try to reach.
#define UNCOVERED __attribute__((no_sanitize("coverage")))

using LastRow = std::array<Cell, SCREEN_COLUMNS>;

// The statuses the program's normal ends pass to end_program.
constexpr std::array<ExitStatus, 4> END_STATUSES = {
    ExitStatus::command_sent, ExitStatus::no_port_named, ExitStatus::driver_not_responding,
    ExitStatus::carrier_detected};

enum class Operation : std::uint8_t {
    clear_screen,
    locate,
    set_colour,
    print_text,
    print_line,
    print_char_text,
    print_repeat_char,
    direct_output,
    press_key,
    read_key,
    pause,
    end_program,
    count
};

// What an operation may do to the screen besides moving the cursor.
enum class Writes : std::uint8_t {
    nothing,     // no cell changes
    everything,  // clear_screen: every cell blank in the current attribute
    text         // printing: row 25 only when the cursor starts there, from its column on
};

// Each operation is followed by whole-screen checks; longer runs add little but time.
constexpr int MAX_OPERATIONS = 48;
constexpr int MAX_RUN = 4096;
constexpr std::uint32_t PROMPT_KEY_TICK = 1u << 30;  // far beyond any pause of one run
constexpr std::string_view ERROR_TEXT = "Illegal function call";

class Run {
  public:
    Run(bool output_redirected, bool input_redirected, bool input_ends, int start_row,
        int start_column) {
        host_.output_is_redirected = output_redirected;
        host_.input_is_redirected = input_redirected;
        keyboard_.input_ends = input_redirected && input_ends;
        display_.start_row = start_row;
        display_.start_column = start_column;
        clock_.keyboard = &keyboard_;
        clock_.press_at(PROMPT_KEY_TICK, {'K'});
    }

    void go(InputReader& in) {
        try {
            console_.start_console();
            check_state();
            for (int done = 0; done < MAX_OPERATIONS && !in.empty(); ++done) {
                step(in);
            }
        } catch (const fakes::ProgramExit& exit) {
            check_end(exit.status);
        }
    }

  private:
    void step(InputReader& in) {
        const auto operation =
            static_cast<Operation>(in.byte() % static_cast<int>(Operation::count));
        operation_ = operation;
        before_ = console_.state();
        last_row_before_ = last_row();
        screen_before_ = console_.screen();
        output_before_ = host_.output.size();
        last_row_puts_before_ = display_.last_row_puts;
        fatal_expected_ = false;
        exit_expected_ = false;
        writes_ = Writes::nothing;
        hides_cursor_ = false;

        switch (operation) {
            case Operation::clear_screen:
                writes_ = Writes::everything;
                hides_cursor_ = true;
                console_.clear_screen();
                break;
            case Operation::locate: {
                const int row = in.small_number();
                const int column = in.small_number();
                fatal_expected_ = row < 1 || row > 25 || column < 1 || column > 80;
                hides_cursor_ = true;
                console_.locate(row, column);
                break;
            }
            case Operation::set_colour: {
                const int foreground = in.small_number();
                const int background = in.small_number();
                fatal_expected_ =
                    foreground < 0 || foreground > 31 || background < 0 || background > 15;
                hides_cursor_ = true;
                console_.set_colour(foreground, background);
                break;
            }
            case Operation::print_text:
            case Operation::print_line: {
                const std::string text = in.bytes(in.byte());
                writes_ = Writes::text;
                hides_cursor_ = true;
                if (operation == Operation::print_text) {
                    console_.print_text(std::string_view(text));
                } else {
                    console_.print_line(std::string_view(text));
                }
                break;
            }
            case Operation::print_char_text: {
                const int code = in.number16();
                fatal_expected_ = code < 0 || code > 255;
                writes_ = Writes::text;
                const Text text = console_.char_text(code);
                hides_cursor_ = true;
                console_.print_text(text);
                break;
            }
            case Operation::print_repeat_char: {
                const bool whole_line = (in.byte() & 1) != 0;
                // Negative counts are range errors; positive ones up to a couple of
                // screens reach every rule (the fit rule's 256 included) without slowing
                // the run down with hundreds of scrolls.
                int count = in.number16();
                if (count > 0) {
                    count %= MAX_RUN;
                }
                const int code = in.number16();
                fatal_expected_ = count < 0;
                writes_ = Writes::text;
                const Text text = console_.repeat_char(count, code);
                hides_cursor_ = true;
                if (whole_line) {
                    console_.print_line(text);
                } else {
                    console_.print_text(text);
                }
                break;
            }
            case Operation::direct_output:
                writes_ = Writes::text;
                console_.direct_output(in.byte());
                break;
            case Operation::press_key:
                keyboard_.push({in.byte()});
                break;
            case Operation::read_key:
                exit_expected_ = keyboard_.keys.empty() && keyboard_.input_ends;
                expected_status_ = ExitStatus::no_port_named;
                console_.read_key();
                break;
            case Operation::pause:
                console_.pause(1 + in.byte() % 3);
                break;
            case Operation::end_program:
                exit_expected_ = true;
                expected_status_ = END_STATUSES[in.byte() % END_STATUSES.size()];
                console_.end_program(expected_status_);
                break;
            case Operation::count:
                break;
        }
        FUZZ_CHECK(!fatal_expected_);  // an argument out of range came back
        FUZZ_CHECK(!exit_expected_);
        check_state();
        check_writes();
    }

    UNCOVERED LastRow last_row() const {
        LastRow row;
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            row[static_cast<std::size_t>(column - 1)] = console_.screen().at(SCREEN_ROWS, column);
        }
        return row;
    }

    UNCOVERED bool screen_unchanged() const {
        for (int row = 1; row <= SCREEN_ROWS; ++row) {
            for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
                if (!(console_.screen().at(row, column) == screen_before_.at(row, column))) {
                    return false;
                }
            }
        }
        return true;
    }

    // Bounds, the attribute, and the display in step with the model.
    UNCOVERED void check_state() const {
        const ConsoleState& s = console_.state();
        FUZZ_CHECK(s.cursor_row >= 1 && s.cursor_row <= SCREEN_ROWS);
        FUZZ_CHECK(s.cursor_column >= 1 && s.cursor_column <= LINE_FULL_COLUMN);
        FUZZ_CHECK(s.foreground <= 31 && s.background <= 15);
        FUZZ_CHECK(s.attribute == (((s.foreground & 0x10) != 0 ? 0x80 : 0) +
                                   (s.background % 8) * 16 + s.foreground % 16));
        for (int row = 1; row <= SCREEN_ROWS; ++row) {
            for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
                FUZZ_CHECK(display_.at(row, column) == console_.screen().at(row, column));
            }
        }
        if (display_.cursor_moved) {
            FUZZ_CHECK(display_.cursor_row == s.cursor_row);
            FUZZ_CHECK(display_.cursor_column ==
                       (s.cursor_column > SCREEN_COLUMNS ? SCREEN_COLUMNS : s.cursor_column));
        }
    }

    // What the operation just done changed on the screen, against what it may change.
    UNCOVERED void check_writes() const {
        const ConsoleState& s = console_.state();
        if (hides_cursor_) {
            FUZZ_CHECK(!display_.cursor_visible);
        }
        // Only locate reaches row 25; every line end leaves it.
        if (operation_ != Operation::locate && before_.cursor_row != SCREEN_ROWS) {
            FUZZ_CHECK(s.cursor_row != SCREEN_ROWS);
        }
        const LastRow row = last_row();
        switch (writes_) {
            case Writes::nothing:
                FUZZ_CHECK(screen_unchanged());
                return;
            case Writes::everything:
                for (int r = 1; r <= SCREEN_ROWS; ++r) {
                    for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
                        FUZZ_CHECK(console_.screen().at(r, c) == (Cell{' ', s.attribute}));
                    }
                }
                FUZZ_CHECK(s.cursor_row == 1 && s.cursor_column == 1);
                return;
            case Writes::text:
                break;
        }
        if (s.output_redirected) {
            FUZZ_CHECK(screen_unchanged());  // the text went to standard output instead
            return;
        }
        if (before_.cursor_row != SCREEN_ROWS) {
            FUZZ_CHECK(row == last_row_before_);
            FUZZ_CHECK(display_.last_row_puts == last_row_puts_before_);
            return;
        }
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            const auto i = static_cast<std::size_t>(column - 1);
            if (!(row[i] == last_row_before_[i])) {
                FUZZ_CHECK(column >= before_.cursor_column);
                FUZZ_CHECK(row[i].attribute == s.attribute);
            }
        }
    }

    UNCOVERED void check_end(int status) const {
        check_state();
        FUZZ_CHECK(display_.cursor_visible);
        FUZZ_CHECK(host_.restores == 1);
        FUZZ_CHECK(last_row() == last_row_before_);  // neither the end nor the report touch it
        if (status != 255) {
            FUZZ_CHECK(exit_expected_);
            FUZZ_CHECK(status == static_cast<int>(expected_status_));
            FUZZ_CHECK(screen_unchanged());
            FUZZ_CHECK(host_.output.size() == output_before_);
            return;
        }
        FUZZ_CHECK(status == 255);
        FUZZ_CHECK(fatal_expected_);
        if (console_.state().output_redirected) {
            const std::string_view report = std::string_view(host_.output).substr(output_before_);
            FUZZ_CHECK(report.size() ==
                       2 + ERROR_TEXT.size() + REPORT_MIDDLE.size() + ADDRESS_LENGTH + 2);
            FUZZ_CHECK(report.substr(0, 2) == "\r\n");
            FUZZ_CHECK(starts_with_report_line(report.substr(2), ERROR_TEXT));
            FUZZ_CHECK(report.substr(report.size() - 2) == "\r\n");
            return;
        }
        FUZZ_CHECK(host_.output.size() == output_before_);
        // The report's rows are found from where it left the cursor, not by
        // searching the screen: the run may have printed the same texts itself.
        // The report line ends with a line end; with the prompt, a blank line,
        // the prompt and, once the key came, one more line end follow. Either
        // way the cursor ends at the start of the row below the last of them.
        const ConsoleState& s = console_.state();
        const bool prompted = !s.input_redirected;
        const int report_row = s.cursor_row - (prompted ? 3 : 1);
        FUZZ_CHECK(s.cursor_column == 1);
        FUZZ_CHECK(report_row >= 1);
        FUZZ_CHECK(starts_with_report_line(row_text(report_row), ERROR_TEXT));
        if (prompted) {
            FUZZ_CHECK(row_text(s.cursor_row - 1).compare(0, KEY_PROMPT.size(), KEY_PROMPT) == 0);
        }
    }

    UNCOVERED std::string row_text(int row) const {
        std::string text;
        for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
            text.push_back(static_cast<char>(console_.screen().at(row, c).code));
        }
        return text;
    }

    CheckingDisplay display_;
    fakes::FakeClock clock_;
    fakes::FakeKeyboard keyboard_{clock_};
    fakes::FakeHost host_;
    Console console_{display_, keyboard_, clock_, host_};

    Operation operation_ = Operation::count;
    ConsoleState before_{};
    LastRow last_row_before_{};
    ScreenModel screen_before_{};
    std::size_t output_before_ = 0;
    int last_row_puts_before_ = 0;
    bool fatal_expected_ = false;
    bool exit_expected_ = false;
    ExitStatus expected_status_ = ExitStatus::command_sent;
    bool hides_cursor_ = false;
    Writes writes_ = Writes::nothing;
};

}  // namespace
}  // namespace linegate::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace linegate::fuzz;
    InputReader in(data, size);
    const std::uint8_t setup = in.byte();
    const int start_row = in.small_number();  // the display may report a cursor off the screen
    const int start_column = in.small_number();
    Run run((setup & 1) != 0, (setup & 2) != 0, (setup & 4) != 0, start_row, start_column);
    run.go(in);
    return 0;
}
