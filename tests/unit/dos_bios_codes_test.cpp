// The DOS platform's reading of the BIOS: keystroke words from INT 16h as the
// console's key texts, and tick counts across midnight.
#include "platform/dos/bios_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace linegate::dos_platform {
namespace {

struct KeyCase {
    const char* name;
    std::uint16_t ax;
    std::vector<std::uint8_t> text;
};

TEST(DosBiosCodes, KeystrokeWordsBecomeKeyTexts) {
    const KeyCase cases[] = {
        {"letter a", 0x1E61, {0x61}},
        {"Enter", 0x1C0D, {13}},
        {"grey Enter keeps its character", 0xE00D, {13}},
        {"Ctrl+C", 0x2E03, {3}},
        {"F1", 0x3B00, {0, 59}},
        {"Up on the keypad", 0x4800, {0, 72}},
        {"grey Up (enhanced functions)", 0x48E0, {0, 72}},
        {"F12 (enhanced functions)", 0x8600, {0, 0x86}},
        {"Ctrl+Break", 0x0000, {0, 0}},
        {"character 224 typed on the keypad", 0x00E0, {224}},
        {"a stuffed character without scan code", 0x0078, {0x78}},
    };
    for (const KeyCase& c : cases) {
        const KeyText key = key_from_bios(c.ax);
        const std::vector<std::uint8_t> text(key.bytes, key.bytes + key.length);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_FALSE(key.end_of_input) << c.name;
    }
}

TEST(DosBiosCodes, TicksBetweenReadingsCountOnAcrossMidnight) {
    struct TickCase {
        std::uint32_t earlier;
        std::uint32_t later;
        std::uint32_t ticks;
    };
    const TickCase cases[] = {
        {100, 100, 0},
        {100, 118, 18},
        {TICKS_PER_DAY - 1, 0, 1},    // the count goes back to 0 at midnight
        {TICKS_PER_DAY - 10, 8, 18},  // a pause across midnight still counts 18
        {0, TICKS_PER_DAY - 1, TICKS_PER_DAY - 1},
    };
    for (const TickCase& c : cases) {
        EXPECT_EQ(ticks_between(c.earlier, c.later), c.ticks) << c.earlier << " -> " << c.later;
    }
}

}  // namespace
}  // namespace linegate::dos_platform
