#include "platform/linux/terminal/terminal_display.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/linux/process/cleanup.h"
#include "platform/linux/process/job_control.h"
#include "platform/linux/process/write_all.h"
#include "platform/linux/terminal/cp437.h"

namespace linegate::linux_platform {
namespace {

// The terminal's colour numbers for the PC's colours 0-7 (blue and red, cyan and
// brown trade places).
constexpr int TERMINAL_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool terminal_size(int fd, int& rows, int& columns) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return false;
    }
    rows = size.ws_row;
    columns = size.ws_col;
    return true;
}

// A size change only has to interrupt the waits, so that the screen is drawn
// again at once; flush() finds the new size itself.
void note_resize(int) {}

void watch_resizes() {
    struct sigaction action {};
    action.sa_handler = note_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGWINCH, &action, nullptr);
}

void append_number(std::string& out, int value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) {
        out.push_back(digits[--n]);
    }
}

// Cancels a sequence that a signal may have cut short, then default colours and
// a visible cursor.
constexpr char RESTORE_SEQUENCE[] = "\x18\x1b[0m\x1b[?25h";

}  // namespace

TerminalDisplay::TerminalDisplay(int fd, bool active, bool utf8, bool colour)
    : TerminalDisplay(fd, active, utf8, colour,
                      [fd](int& rows, int& columns) { return terminal_size(fd, rows, columns); }) {}

TerminalDisplay::TerminalDisplay(int fd, bool active, bool utf8, bool colour, SizeQuery size)
    : fd_(fd), active_(active), utf8_(utf8), colour_(colour), size_(std::move(size)) {
    if (active_) {
        watch_resizes();
        terminal_user_id_ = register_terminal_user(restore_terminal, note_retaken, this);
    }
}

TerminalDisplay::~TerminalDisplay() {
    unregister_terminal_user(terminal_user_id_);
    if (cleanup_id_ >= 0) {
        unregister_cleanup(cleanup_id_);
    }
}

std::string TerminalDisplay::colour_sequence(std::uint8_t attribute) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    std::string out = "\x1b[0;";
    append_number(out, (foreground < 8 ? 30 : 90) + TERMINAL_COLOUR[foreground & 7]);
    out.push_back(';');
    append_number(out, 40 + TERMINAL_COLOUR[background]);
    if (attribute & 0x80) {
        out += ";5";
    }
    out.push_back('m');
    return out;
}

std::string TerminalDisplay::plain_sequence(std::uint8_t attribute) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    std::string out = "\x1b[0";
    if (foreground & 0x08) {
        out += ";1";
    }
    if (background == 7 && (foreground & 0x07) == 0) {
        out += ";7";
    }
    if (attribute & 0x80) {
        out += ";5";
    }
    out.push_back('m');
    return out;
}

void TerminalDisplay::put_cell(int row, int column, std::uint8_t code, std::uint8_t attribute) {
    if (!active_ || row < 1 || row > SCREEN_ROWS || column < 1 || column > SCREEN_COLUMNS) {
        return;
    }
    at(model_, row, column) = Cell{code, attribute};
}

void TerminalDisplay::scroll_window(std::uint8_t attribute) {
    if (!active_) {
        return;
    }
    std::copy(model_.begin() + SCREEN_COLUMNS,
              model_.begin() + std::ptrdiff_t{WINDOW_BOTTOM} * SCREEN_COLUMNS, model_.begin());
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
        at(model_, WINDOW_BOTTOM, column) = Cell{' ', attribute};
    }
}

void TerminalDisplay::clear(std::uint8_t attribute) {
    if (!active_) {
        return;
    }
    model_.fill(Cell{' ', attribute});
    wipe_ = true;
}

void TerminalDisplay::set_cursor(int row, int column) {
    want_row_ = std::clamp(row, 1, SCREEN_ROWS);
    want_column_ = std::clamp(column, 1, SCREEN_COLUMNS);
}

void TerminalDisplay::show_cursor(bool visible) {
    want_visible_ = visible;
}

void TerminalDisplay::cursor_at_start(int& row, int& column) {
    row = 1;
    column = 1;
}

void TerminalDisplay::look_at_size() {
    int rows = SCREEN_ROWS;
    int columns = SCREEN_COLUMNS;
    if (!size_ || !size_(rows, columns) || rows < 1 || columns < 1) {
        rows = SCREEN_ROWS;
        columns = SCREEN_COLUMNS;
    }
    if (terminal_rows_ != 0 && (rows != terminal_rows_ || columns != terminal_columns_)) {
        // The terminal may have moved or rewrapped what it showed: draw it all again.
        wipe_ = true;
    }
    terminal_rows_ = rows;
    terminal_columns_ = columns;
    rows_ = std::min(rows, SCREEN_ROWS);
    columns_ = std::min(columns, SCREEN_COLUMNS);
}

void TerminalDisplay::move_to(int row, int column) {
    if (row == at_row_ && column == at_column_) {
        return;
    }
    out_ += "\x1b[";
    append_number(out_, row);
    out_.push_back(';');
    append_number(out_, column);
    out_.push_back('H');
    at_row_ = row;
    at_column_ = column;
}

void TerminalDisplay::draw_cell(int row, int column, const Cell& cell) {
    move_to(row, column);
    if (cell.attribute != colours_) {
        const auto attribute = static_cast<std::uint8_t>(cell.attribute);
        out_ += colour_ ? colour_sequence(attribute) : plain_sequence(attribute);
        colours_ = cell.attribute;
    }
    char bytes[4];
    out_.append(bytes, encode_cp437(cell.code, utf8_, bytes));
    // In the last column the terminal holds the cursor back; the symbols that stand
    // for control codes are drawn one or two wide depending on the terminal.
    if (column >= terminal_columns_ || (utf8_ && (cell.code < 0x20 || cell.code == 0x7F))) {
        at_row_ = 0;
        at_column_ = 0;
    } else {
        ++at_column_;
    }
}

void TerminalDisplay::flush() {
    if (!active_) {
        return;
    }
    // In the background nothing is drawn: with something new to draw, the process
    // stops until it is in the foreground again (and then draws it all); where it
    // cannot stop, the screen is kept for the moment the terminal is taken again.
    if (!terminal_held() && (!has_changes() || !stop_for_terminal(SIGTTOU) || !terminal_held())) {
        return;
    }
    // A stop or continue that comes while the screen is written makes it drawn
    // again at once, so that the rest of an interrupted write does not stay.
    do {
        if (redraw_.exchange(false)) {
            // Given up, the terminal showed the cursor, and whoever had it meanwhile
            // may have written anywhere.
            wipe_ = true;
            shown_visible_ = true;
        }
        draw_changes();
    } while (redraw_.load() && terminal_held());
}

bool TerminalDisplay::has_changes() const {
    if (wipe_) {
        return true;
    }
    for (int row = 1; row <= rows_; ++row) {
        for (int column = 1; column <= columns_; ++column) {
            const std::size_t at = static_cast<std::size_t>(row - 1) * SCREEN_COLUMNS +
                                   static_cast<std::size_t>(column - 1);
            const Cell& cell = model_[at];
            const Cell& shown = shown_[at];
            if (cell.attribute != NEVER_DRAWN && cell != shown) {
                return true;
            }
        }
    }
    return false;
}

void TerminalDisplay::draw_changes() {
    look_at_size();
    if (!want_visible_ && shown_visible_) {
        out_ += "\x1b[?25l";
        shown_visible_ = false;
    }
    if (wipe_) {
        // The whole terminal is blanked in its own colours; the screen's cells are
        // then drawn in theirs.
        out_ += "\x1b[0m\x1b[H\x1b[2J";
        at_row_ = 1;
        at_column_ = 1;
        colours_ = -1;
        shown_.fill(Cell{' ', TERMINAL_BLANK});
        wipe_ = false;
    }
    for (int row = 1; row <= rows_; ++row) {
        for (int column = 1; column <= columns_; ++column) {
            const Cell& cell = at(model_, row, column);
            Cell& shown = at(shown_, row, column);
            if (cell.attribute != NEVER_DRAWN && cell != shown) {
                draw_cell(row, column, cell);
                shown = cell;
            }
        }
    }
    // The cursor is only moved on a terminal that this display has drawn on.
    if (!out_.empty() || cleanup_id_ >= 0) {
        move_to(std::min(want_row_, rows_), std::min(want_column_, columns_));
    }
    if (want_visible_ && !shown_visible_) {
        out_ += "\x1b[?25h";
        shown_visible_ = true;
    }
    if (out_.empty()) {
        return;
    }
    if (cleanup_id_ < 0) {
        cleanup_id_ = register_cleanup(restore_terminal, this);
        drawn_.store(true);
    }
    // A terminal that is gone can show nothing more; its errors are not ours to report.
    write_all(fd_, out_.data(), out_.size());
    out_.clear();
}

void TerminalDisplay::restore_terminal(void* context) {
    auto* display = static_cast<TerminalDisplay*>(context);
    // Nothing to restore on a terminal not drawn on, or given up already.
    if (!display->drawn_.load() || !terminal_held()) {
        return;
    }
    [[maybe_unused]] const ssize_t n =
        write(display->fd_, RESTORE_SEQUENCE, sizeof RESTORE_SEQUENCE - 1);
}

void TerminalDisplay::note_retaken(void* context) {
    static_cast<TerminalDisplay*>(context)->redraw_.store(true);
}

}  // namespace linegate::linux_platform
