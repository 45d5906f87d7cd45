// Code page 437 on the terminal: the table against known code points, that it
// is one-to-one, its UTF-8 bytes as the C library reads them back, and the
// ASCII likenesses for terminals without UTF-8.
#include "platform/linux/terminal/cp437.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cwchar>
#include <set>

namespace linegate::linux_platform {
namespace {

// Checks the character conversions with direct calls that keep no state between tests. A
// hand-picked sample pins cp437_to_unicode to fixed code points; the other tests then sweep the
// whole code range, using unicode_to_cp437 as the inverse and the C library as an independent
// UTF-8 decoder. The sweeps compare the functions with each other, so two swapped table entries
// could pass them, and the fixed samples are there to catch that.
TEST(Cp437, KnownCodePoints) {
    struct Case {
        int code;
        char32_t point;
    };
    const Case cases[] = {
        {0, 0x0020},   {1, 0x263A},   {7, 0x2022},   {13, 0x266A},  {24, 0x2191},  {31, 0x25BC},
        {'A', 'A'},    {'~', '~'},    {127, 0x2302}, {128, 0x00C7}, {130, 0x00E9}, {155, 0x00A2},
        {158, 0x20A7}, {159, 0x0192}, {169, 0x2310}, {175, 0x00BB}, {176, 0x2591}, {177, 0x2592},
        {178, 0x2593}, {179, 0x2502}, {196, 0x2500}, {197, 0x253C}, {205, 0x2550}, {206, 0x256C},
        {217, 0x2518}, {218, 0x250C}, {219, 0x2588}, {223, 0x2580}, {224, 0x03B1}, {225, 0x00DF},
        {236, 0x221E}, {240, 0x2261}, {249, 0x2219}, {250, 0x00B7}, {254, 0x25A0}, {255, 0x00A0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(c.code)), c.point) << c.code;
    }
}

TEST(Cp437, EveryCodeHasItsOwnCharacterAndMapsBack) {
    std::set<char32_t> seen;
    // Starts at 1 because code 0 becomes a space, as code 32 does: it would count as a repeat, and
    // the space maps back to 32.
    for (int code = 1; code < 256; ++code) {
        const char32_t point = cp437_to_unicode(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(seen.insert(point).second) << "code " << code << " repeats a character";
        EXPECT_GE(point, 0x20u) << code;  // nothing a terminal would take as a control
        // DEL and the C1 controls are shut out; the bound stops short of 0xA0, which code 255
        // yields.
        EXPECT_FALSE(point >= 0x7F && point < 0xA0) << code;
        EXPECT_EQ(unicode_to_cp437(point), code);
    }
    EXPECT_EQ(unicode_to_cp437(0x20AC), -1);  // euro sign
    // Code 0 shows as U+0020, so U+0000 itself belongs to no code.
    EXPECT_EQ(unicode_to_cp437(0x0000), -1);
}

TEST(Cp437, Utf8BytesReadBackAsTheCharacter) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    ASSERT_NE(utf8, nullptr) << "the C.UTF-8 locale is needed for this test";
    // mbrtowc decodes by the calling thread's locale, so the switch has to come before the loop.
    const locale_t previous = uselocale(utf8);
    for (int code = 0; code < 256; ++code) {
        char bytes[4];
        const std::size_t n = encode_cp437(static_cast<std::uint8_t>(code), true, bytes);
        std::mbstate_t state{};
        wchar_t wide = 0;
        // Invalid or incomplete bytes return a huge value here, which cannot equal n.
        const std::size_t used = std::mbrtowc(&wide, bytes, n, &state);
        EXPECT_EQ(used, n) << code;
        EXPECT_EQ(static_cast<char32_t>(wide), cp437_to_unicode(static_cast<std::uint8_t>(code)))
            << code;
    }
    // The old locale goes back first, since a locale still in use must not be freed.
    uselocale(previous);
    freelocale(utf8);
}

TEST(Cp437, ShadeIsThreeUtf8Bytes) {
    char bytes[4];
    // Code 177 is U+2592, whose bits split as 0010, 010110 and 010010, giving E2 96 92.
    ASSERT_EQ(encode_cp437(177, true, bytes), 3u);
    EXPECT_EQ(std::string(bytes, 3), "\xe2\x96\x92");
    // Four bytes fill the buffer with no terminator, so the string below is built with an explicit
    // length.
    ASSERT_EQ(encode_utf8(0x1F600, bytes), 4u);
    EXPECT_EQ(std::string(bytes, 4), "\xf0\x9f\x98\x80");
}

TEST(Cp437, AsciiLikenesses) {
    for (int code = 0; code < 256; ++code) {
        char byte = 0;
        ASSERT_EQ(encode_cp437(static_cast<std::uint8_t>(code), false, &byte), 1u);
        // Where char is signed, a byte of 0x80 or more is negative and fails this bound.
        EXPECT_GE(byte, 0x20) << code;
        EXPECT_LE(byte, 0x7E) << code;
        if (code >= 0x20 && code <= 0x7E) {
            EXPECT_EQ(byte, static_cast<char>(code));
        }
    }
    struct Case {
        int code;
        char ascii;
    };
    // Accented letters lose their accent (130 gives 'e'), while 127 and 227 fall back to '?'.
    const Case cases[] = {{0, ' '},   {255, ' '}, {176, '#'}, {177, '#'}, {178, '#'},
                          {219, '#'}, {196, '-'}, {205, '-'}, {179, '|'}, {186, '|'},
                          {218, '+'}, {206, '+'}, {130, 'e'}, {142, 'A'}, {24, '^'},
                          {25, 'v'},  {26, '>'},  {27, '<'},  {127, '?'}, {227, '?'}};
    for (const Case& c : cases) {
        EXPECT_EQ(cp437_to_ascii(static_cast<std::uint8_t>(c.code)), c.ascii) << c.code;
    }
}

}  // namespace
}  // namespace linegate::linux_platform
