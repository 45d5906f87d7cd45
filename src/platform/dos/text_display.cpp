/*
 * Draws by writing character and attribute words straight into text memory, and leaves the cursor
 * to INT 10h. The constructor fixes the segment, page and page offset once, and the later calls
 * build on them, so a change of video mode or page afterwards would go unnoticed. Rows and columns
 * count from 1 in the interface and from 0 in the BIOS.
 */
#include "platform/dos/text_display.h"

#include "platform/dos/far_memory.h"
#include "platform/dos/registers.h"

namespace linegate::dos_platform {
namespace {

constexpr std::uint16_t COLOUR_TEXT_SEGMENT = 0xB800;
constexpr std::uint16_t MONOCHROME_TEXT_SEGMENT = 0xB000;
constexpr std::uint8_t MONOCHROME_MODE = 7;
// BIOS data: the offset of the active page in text memory.
constexpr std::uint16_t PAGE_START_OFFSET = 0x004E;
// INT 10h AH=01h: start line bit 5 set hides the cursor.
constexpr std::uint16_t HIDDEN_CURSOR = 0x2000;
constexpr std::uint16_t ROW_BYTES = SCREEN_COLUMNS * 2;

std::uint16_t blank_cell(std::uint8_t attribute) {
    // The character sits in the low byte and the attribute in the high one: attribute 07h gives
    // 0720h.
    return make_word(attribute, ' ');
}

}  // namespace

TextDisplay::TextDisplay() {
    Registers mode;
    mode.ax = 0x0F00;  // get video mode: AL mode, BH active page
    interrupt<0x10>(mode);
    page_ = high_byte(mode.bx);
    segment_ = low_byte(mode.ax) == MONOCHROME_MODE ? MONOCHROME_TEXT_SEGMENT : COLOUR_TEXT_SEGMENT;
    page_offset_ = far_read16(BIOS_DATA_SEGMENT, PAGE_START_OFFSET);
}

std::uint16_t TextDisplay::cell_offset(int row, int column) const {
    // With 80 columns a row takes 160 bytes, so row 2, column 3 lies 160 + 4 = 164 bytes after the
    // page start.
    return static_cast<std::uint16_t>(page_offset_ + (row - 1) * ROW_BYTES + (column - 1) * 2);
}

void TextDisplay::put_cell(int row, int column, std::uint8_t code, std::uint8_t attribute) {
    far_write16(segment_, cell_offset(row, column), make_word(attribute, code));
}

void TextDisplay::scroll_window(std::uint8_t attribute) {
    // Going from the top down, each row is read before it is overwritten. Rows below WINDOW_BOTTOM
    // stay as they are.
    for (int row = 1; row < WINDOW_BOTTOM; ++row) {
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            far_write16(segment_, cell_offset(row, column),
                        far_read16(segment_, cell_offset(row + 1, column)));
        }
    }
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
        far_write16(segment_, cell_offset(WINDOW_BOTTOM, column), blank_cell(attribute));
    }
}

void TextDisplay::clear(std::uint8_t attribute) {
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            far_write16(segment_, cell_offset(row, column), blank_cell(attribute));
        }
    }
}

void TextDisplay::set_cursor(int row, int column) {
    // A column past the right edge is held on the last cell, so the BIOS never gets a column
    // outside the row.
    if (column > SCREEN_COLUMNS) {
        column = SCREEN_COLUMNS;
    }
    Registers r;
    r.ax = 0x0200;
    r.bx = make_word(page_, 0);
    r.dx = make_word(static_cast<std::uint8_t>(row - 1), static_cast<std::uint8_t>(column - 1));
    interrupt<0x10>(r);
}

void TextDisplay::show_cursor(bool visible) {
    Registers r;
    r.ax = 0x0100;
    r.cx = visible ? cursor_shape_ : HIDDEN_CURSOR;
    interrupt<0x10>(r);
}

void TextDisplay::cursor_at_start(int& row, int& column) {
    Registers r;
    r.ax = 0x0300;  // cursor position DH, DL and shape CX of page BH
    r.bx = make_word(page_, 0);
    interrupt<0x10>(r);
    // Kept for show_cursor, which uses 0607h until this has run. Call it before hiding the cursor,
    // or the hidden shape is what gets remembered.
    cursor_shape_ = r.cx;
    row = high_byte(r.dx) + 1;
    column = low_byte(r.dx) + 1;
}

}  // namespace linegate::dos_platform
