/*
 * Places wanted text cell by cell in a private model, then compares that model with an actual
 * screen. The placing methods return the object itself, so calls can be chained. The comparison
 * walks both models row by row and builds a report that stays empty when they agree.
 */
#include "support/expected_screen.h"

#include <cstdio>

#include "app/program.h"

namespace linegate::fakes {

ExpectedScreen& ExpectedScreen::text(int row, int column, std::string_view text,
                                     std::uint8_t attribute) {
    for (char c : text) {
        // The cast turns a char above 127, negative where char is signed, into its code from 128
        // to 255.
        model_.put(row, column++, Cell{static_cast<std::uint8_t>(c), attribute});
    }
    return *this;
}

ExpectedScreen& ExpectedScreen::repeat(int row, int column, int count, std::uint8_t code,
                                       std::uint8_t attribute) {
    for (int i = 0; i < count; ++i) {
        model_.put(row, column + i, Cell{code, attribute});
    }
    return *this;
}

std::string ExpectedScreen::differences(const ScreenModel& actual) const {
    std::string report;
    int shown = 0;
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            const Cell want = model_.at(row, column);
            const Cell got = actual.at(row, column);
            if (want == got) {
                continue;
            }
            // Twenty cells are listed; the 21st mismatch adds "..." and stops.
            if (++shown > 20) {
                report += "...\n";
                return report;
            }
            char line[96];
            std::snprintf(line, sizeof line, "row %d col %d: want %3d/%02X got %3d/%02X\n", row,
                          column, want.code, want.attribute, got.code, got.attribute);
            report += line;
        }
    }
    return report;
}

ExpectedScreen& add_banner(ExpectedScreen& screen) {
    const std::uint8_t banner = 0x4E;
    screen.text(1, 6, TITLE_LINE, banner);
    screen.text(2, 6, ORIGIN_LINE, banner);
    // Both fills end at column 75: 74 + 2 - 1 here and 8 + 68 - 1 on row 3.
    screen.repeat(2, 74, 2, 177, banner);
    screen.repeat(3, 8, 68, 177, banner);
    return screen;
}

}  // namespace linegate::fakes
