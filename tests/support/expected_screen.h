// An expected 80x25 screen for golden tests, written as texts placed at rows
// and columns in attributes on a blank 07h screen, and a comparison that
// names every cell that differs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen_model.h"

namespace linegate::fakes {

class ExpectedScreen {
  public:
    ExpectedScreen& text(int row, int column, std::string_view text, std::uint8_t attribute);
    ExpectedScreen& repeat(int row, int column, int count, std::uint8_t code,
                           std::uint8_t attribute);
    // Every row of `expected` against the model, character and attribute, listing the
    // differing cells ("" when equal).
    std::string differences(const ScreenModel& actual) const;

  private:
    ScreenModel model_{};
};

// The banner every run draws on rows 1 to 3.
ExpectedScreen& add_banner(ExpectedScreen& screen);

}  // namespace linegate::fakes
