// A fake display for the fuzz harnesses that refuses every call outside the
// 80x25 screen and counts what the console told it, so a harness can tell
// which operation touched the last row.
#pragma once

#include <cstdint>

#include "support/fake_console.h"

namespace linegate::fuzz {

class CheckingDisplay : public fakes::FakeDisplay {
  public:
    void put_cell(int row, int column, std::uint8_t code, std::uint8_t attribute) override;
    void set_cursor(int row, int column) override;

    int last_row_puts = 0;      // put_cell calls on row 25
    bool cursor_moved = false;  // set_cursor was called at least once
};

}  // namespace linegate::fuzz
