// The display on a PC: cells written straight into the colour text memory of
// the active page, the BIOS cursor placed, hidden and shown through INT 10h.
#pragma once

#include <cstdint>

#include "console/display.h"

namespace linegate::dos_platform {

class TextDisplay final : public Display {
  public:
    // Finds the video mode, the active page and where its text memory starts.
    TextDisplay();

    void put_cell(int row, int column, std::uint8_t code, std::uint8_t attribute) override;
    void scroll_window(std::uint8_t attribute) override;
    void clear(std::uint8_t attribute) override;
    void set_cursor(int row, int column) override;
    void show_cursor(bool visible) override;
    void cursor_at_start(int& row, int& column) override;
    // The cells are in text memory as soon as they are written.
    void flush() override {}

  private:
    std::uint16_t cell_offset(int row, int column) const;

    std::uint16_t segment_ = 0xB800;
    std::uint16_t page_offset_ = 0;
    std::uint8_t page_ = 0;
    std::uint16_t cursor_shape_ = 0x0607;
};

}  // namespace linegate::dos_platform
