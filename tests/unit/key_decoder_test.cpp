// The terminal key decoder: each xterm, VT and Linux console form gives its
// PC key, a key ends exactly at its last byte, and cut-off or unknown
// sequences are one key.
#include "platform/linux/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace linegate::linux_platform {
namespace {

struct Decoded {
    KeyText key;
    bool completed_at_last_byte;  // the key ended on the last byte and not before
    bool needed_finish;           // the key ended only because no byte came in time
};

Decoded decode(const std::string& bytes, bool utf8 = true) {
    KeyDecoder decoder(utf8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (decoder.feed(static_cast<std::uint8_t>(bytes[i]))) {
            return {decoder.key(), i + 1 == bytes.size(), false};
        }
    }
    // A key was begun: finishing it gives a key, never the empty one.
    const KeyText finished = decoder.finish();
    EXPECT_NE(finished.length, 0);
    return {finished, true, true};
}

struct KeyCase {
    const char* name;
    std::string bytes;
    std::uint8_t length;
    std::uint8_t first;
    std::uint8_t second;
};

class WholeKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(WholeKeys, GiveThePcKeyOnTheirLastByte) {
    const KeyCase& c = GetParam();
    const Decoded d = decode(c.bytes);
    EXPECT_TRUE(d.completed_at_last_byte);
    EXPECT_FALSE(d.needed_finish);
    ASSERT_EQ(d.key.length, c.length);
    EXPECT_EQ(d.key.bytes[0], c.first);
    if (c.length == 2) {
        EXPECT_EQ(d.key.bytes[1], c.second);
    }
    EXPECT_FALSE(d.key.end_of_input);
}

const KeyCase KEYS[] = {
    {"letter", "a", 1, 'a', 0},
    {"enter", "\r", 1, 13, 0},
    {"ctrl_c", "\x03", 1, 3, 0},
    {"ctrl_z", "\x1a", 1, 26, 0},
    {"delete_byte", "\x7f", 1, 127, 0},
    {"csi_up", "\x1b[A", 2, 0, 72},
    {"csi_down", "\x1b[B", 2, 0, 80},
    {"csi_right", "\x1b[C", 2, 0, 77},
    {"csi_left", "\x1b[D", 2, 0, 75},
    {"csi_home", "\x1b[H", 2, 0, 71},
    {"csi_end", "\x1b[F", 2, 0, 79},
    {"ss3_up", "\x1bOA", 2, 0, 72},
    {"ss3_home", "\x1bOH", 2, 0, 71},
    {"ss3_end", "\x1bOF", 2, 0, 79},
    {"ss3_f1", "\x1bOP", 2, 0, 59},
    {"ss3_f2", "\x1bOQ", 2, 0, 60},
    {"ss3_f3", "\x1bOR", 2, 0, 61},
    {"ss3_f4", "\x1bOS", 2, 0, 62},
    {"vt_f1", "\x1b[11~", 2, 0, 59},
    {"vt_f4", "\x1b[14~", 2, 0, 62},
    {"vt_f5", "\x1b[15~", 2, 0, 63},
    {"vt_f6", "\x1b[17~", 2, 0, 64},
    {"vt_f10", "\x1b[21~", 2, 0, 68},
    {"vt_f11", "\x1b[23~", 2, 0, 133},
    {"vt_f12", "\x1b[24~", 2, 0, 134},
    {"vt_home", "\x1b[1~", 2, 0, 71},
    {"vt_insert", "\x1b[2~", 2, 0, 82},
    {"vt_delete", "\x1b[3~", 2, 0, 83},
    {"vt_end", "\x1b[4~", 2, 0, 79},
    {"vt_page_up", "\x1b[5~", 2, 0, 73},
    {"vt_page_down", "\x1b[6~", 2, 0, 81},
    {"rxvt_home", "\x1b[7~", 2, 0, 71},
    {"rxvt_end", "\x1b[8~", 2, 0, 79},
    {"linux_f1", "\x1b[[A", 2, 0, 59},
    {"linux_f5", "\x1b[[E", 2, 0, 63},
    {"shift_tab", "\x1b[Z", 2, 0, 15},
    // Modifiers: Shift, Ctrl and Alt give the PC's own codes for the combination.
    {"shift_up_is_up", "\x1b[1;2A", 2, 0, 72},
    {"ctrl_up", "\x1b[1;5A", 2, 0, 141},
    {"alt_left", "\x1b[1;3D", 2, 0, 155},
    {"ctrl_right", "\x1b[1;5C", 2, 0, 116},
    {"ctrl_alt_prefers_alt", "\x1b[1;7B", 2, 0, 160},
    {"shift_f1", "\x1b[1;2P", 2, 0, 84},
    {"ctrl_f5", "\x1b[15;5~", 2, 0, 98},
    {"alt_f10", "\x1b[21;3~", 2, 0, 113},
    {"alt_f12", "\x1b[24;3~", 2, 0, 140},
    {"ctrl_page_up", "\x1b[5;5~", 2, 0, 132},
    {"ss3_modifier_shift_f2", "\x1bO2Q", 2, 0, 85},
    {"rxvt_ctrl_delete", "\x1b[3^", 2, 0, 147},
    // Alt with a key comes as Esc and the key.
    {"alt_x", "\x1bx", 2, 0, 45},
    {"alt_capital_q", "\x1bQ", 2, 0, 16},
    {"alt_1", "\x1b\x31", 2, 0, 120},
    {"alt_0", "\x1b\x30", 2, 0, 129},
    {"alt_esc", "\x1b\x1b", 2, 0, 1},
    // Sequences that name no PC key are one key each, 0 and 0, consumed whole.
    {"unknown_tilde_number", "\x1b[99~", 2, 0, 0},
    {"bracketed_paste_mark", "\x1b[200~", 2, 0, 0},
    {"keypad_centre", "\x1b[E", 2, 0, 0},
    {"private_marker", "\x1b[?1;2c", 2, 0, 0},
    {"sgr_mouse", "\x1b[<0;12;5M", 2, 0, 0},
    {"three_parameters", "\x1b[1;2;3A", 2, 0, 0},
    {"intermediate_byte", "\x1b[2 q", 2, 0, 0},
    {"overlong_parameters", "\x1b[1111111111111111111111~", 2, 0, 0},
    {"linux_unknown", "\x1b[[Z", 2, 0, 0},
    {"control_byte_cuts_csi", "\x1b[1\x03", 2, 0, 0},
    {"alt_with_punctuation", "\x1b!", 2, 0, 0},
    // UTF-8 characters are one key each: the code page 437 code, or '?'.
    {"utf8_e_acute", "\xc3\xa9", 1, 130, 0},
    {"utf8_medium_shade", "\xe2\x96\x92", 1, 177, 0},
    {"utf8_sharp_s", "\xc3\x9f", 1, 225, 0},
    {"utf8_euro_has_no_code", "\xe2\x82\xac", 1, '?', 0},
    {"utf8_four_bytes", "\xf0\x9f\x98\x80", 1, '?', 0},
    {"utf8_broken_by_ascii", "\xc3x", 1, '?', 0},
};

INSTANTIATE_TEST_SUITE_P(Decoder, WholeKeys, ::testing::ValuesIn(KEYS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, LoneEscIsEscWhenNothingFollows) {
    const Decoded d = decode("\x1b");
    EXPECT_TRUE(d.needed_finish);
    ASSERT_EQ(d.key.length, 1);
    EXPECT_EQ(d.key.bytes[0], 27);
}

TEST(KeyDecoder, CutOffSequencesAreOneKeyAtTheTimeLimit) {
    struct Case {
        std::string bytes;
        std::uint8_t scan;
    };
    const Case cases[] = {
        {"\x1b[", 26},    // Alt with [
        {"\x1bO", 24},    // Alt with O
        {"\x1b[1;5", 0},  // modifier without its key
        {"\x1b[[", 0},    // Linux console function key without its letter
        {"\x1b[15", 0},   // function key number without its ~
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.bytes);
        EXPECT_TRUE(d.needed_finish) << c.bytes.substr(1);
        ASSERT_EQ(d.key.length, 2) << c.bytes.substr(1);
        EXPECT_EQ(d.key.bytes[0], 0);
        EXPECT_EQ(d.key.bytes[1], c.scan) << c.bytes.substr(1);
    }
}

TEST(KeyDecoder, CutOffUtf8CharacterIsQuestionMark) {
    const Decoded d = decode("\xe2\x96");
    EXPECT_TRUE(d.needed_finish);
    ASSERT_EQ(d.key.length, 1);
    EXPECT_EQ(d.key.bytes[0], '?');
}

TEST(KeyDecoder, FinishWithoutABegunKeyGivesNothing) {
    KeyDecoder decoder(true);
    EXPECT_EQ(decoder.finish().length, 0);
}

TEST(KeyDecoder, KeysInARowDecodeOneAfterAnother) {
    // Up, a, F12, e acute, Ctrl+Left: each completes on its own last byte.
    const std::string stream = "\x1b[Aa\x1b[24~\xc3\xa9\x1b[1;5D";
    const std::uint8_t expected[][2] = {{0, 72}, {'a', 0}, {0, 134}, {130, 0}, {0, 115}};
    KeyDecoder decoder(true);
    std::size_t got = 0;
    for (char c : stream) {
        if (decoder.feed(static_cast<std::uint8_t>(c))) {
            ASSERT_LT(got, std::size(expected));
            const KeyText key = decoder.key();
            EXPECT_EQ(key.bytes[0], expected[got][0]) << "key " << got;
            if (key.length == 2) {
                EXPECT_EQ(key.bytes[1], expected[got][1]) << "key " << got;
            }
            ++got;
        }
    }
    EXPECT_EQ(got, std::size(expected));
    // No key left begun: finishing gives the empty key.
    EXPECT_EQ(decoder.finish().length, 0);
}

TEST(KeyDecoder, WithoutUtf8EveryHighByteIsAKeyOfItsOwn) {
    KeyDecoder decoder(false);
    ASSERT_TRUE(decoder.feed(0xC3));
    EXPECT_EQ(decoder.key().length, 1);
    EXPECT_EQ(decoder.key().bytes[0], 0xC3);
    ASSERT_TRUE(decoder.feed(0xA9));
    EXPECT_EQ(decoder.key().bytes[0], 0xA9);
}

TEST(KeyDecoder, StrayUtf8ContinuationByteIsAKeyOfItsOwn) {
    const Decoded d = decode("\x92");
    EXPECT_FALSE(d.needed_finish);
    ASSERT_EQ(d.key.length, 1);
    EXPECT_EQ(d.key.bytes[0], 0x92);
}

}  // namespace
}  // namespace linegate::linux_platform
