/*
 * Checks the UTF-8 decoder, which takes one character from the front of a string and reports its
 * size in bytes, or size 0 when the bytes are refused. A table covers each length and the
 * malformed forms, and a loop over the whole character range checks that encoding and decoding
 * agree. Further tests separate a sequence that merely ends too early from one that no more bytes
 * could mend, and use the decoder in a constant expression.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct decode_case {
    const char* name;
    std::string bytes;
    char32_t character;
    std::size_t size;  // 0: not UTF-8
};

void PrintTo(const decode_case& c, std::ostream* out) {
    *out << c.name;
}

class Utf8Decode : public ::testing::TestWithParam<decode_case> {};

TEST_P(Utf8Decode, TakesOneCharacterOrRefusesTheBytes) {
    const decode_case& row = GetParam();
    const text::utf8::decoded result = text::utf8::decode(row.bytes);
    EXPECT_EQ(result.size, row.size);
    // For refused bytes the character is not compared, so the 0 in those rows is just a filler.
    if (row.size != 0) {
        EXPECT_EQ(result.character, row.character);
    }
}

// "A," and "╬x" carry an extra character to show that decoding stops after the first. The nul case
// is built by count because the literal "\0" would convert to an empty string. All three overlong
// forms spell U+002F, which fits in one byte; ED A0 80 would be the surrogate U+D800, and F4 90 80
// 80 would be U+110000, one past the largest character. In windows_1251_letter, C8 announces two
// bytes but E2 cannot continue it.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Decode,
                         ::testing::Values(decode_case{"ascii", "A,", U'A', 1},
                                           decode_case{"nul", std::string(1, '\0'), 0, 1},
                                           decode_case{"cyrillic", "Ж", U'Ж', 2},
                                           decode_case{"yo", "ё", U'ё', 2},
                                           decode_case{"box", "╬x", U'╬', 3},
                                           decode_case{"emoji", "😀", U'😀', 4},
                                           decode_case{"largest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
                                           decode_case{"lone_continuation", "\x80", 0, 0},
                                           decode_case{"overlong_two", "\xC0\xAF", 0, 0},
                                           decode_case{"overlong_three", "\xE0\x80\xAF", 0, 0},
                                           decode_case{"overlong_four", "\xF0\x80\x80\xAF", 0, 0},
                                           decode_case{"surrogate", "\xED\xA0\x80", 0, 0},
                                           decode_case{"past_unicode", "\xF4\x90\x80\x80", 0, 0},
                                           decode_case{"cut_short", "\xD0", 0, 0},
                                           decode_case{"broken_by_ascii",
                                                       "\xE2\x95"
                                                       "A",
                                                       0, 0},
                                           decode_case{"windows_1251_letter", "\xC8\xE2", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, EncodingAndDecodingAgreeOverEveryCharacter) {
    for (char32_t character = 0; character <= text::utf8::largest_character; ++character) {
        // Surrogates are not characters and decode refuses their three-byte forms, so they cannot
        // make the round trip.
        if (character >= 0xD800 && character <= 0xDFFF) {
            continue;
        }
        const std::string form = text::utf8::of(character);
        const text::utf8::decoded back = text::utf8::decode(form);
        // ASSERT ends the test at the first mismatch; EXPECT could report a failure for each of
        // over a million characters.
        ASSERT_EQ(back.size, form.size()) << static_cast<std::uint32_t>(character);
        ASSERT_EQ(back.character, character);
    }
}

// Cut short means that more bytes could still complete the character: F0 9F 98 lacks just the last
// byte of 😀. E2 followed by A is already broken, 80 cannot begin a character, and C0 could begin
// nothing but an overlong form.
TEST(Utf8, ACutSequenceIsToldFromABrokenOne) {
    EXPECT_TRUE(text::utf8::is_cut_short("\xD0"));
    EXPECT_TRUE(text::utf8::is_cut_short("\xE2\x95"));
    EXPECT_TRUE(text::utf8::is_cut_short("\xF0\x9F\x98"));
    EXPECT_FALSE(text::utf8::is_cut_short("\xD0\x96"));  // whole
    EXPECT_FALSE(
        text::utf8::is_cut_short("\xE2"
                                 "A"));
    EXPECT_FALSE(text::utf8::is_cut_short("\x80"));
    EXPECT_FALSE(text::utf8::is_cut_short("\xC0"));
}

TEST(Utf8, DecodesAtCompileTime) {
    constexpr text::utf8::decoded decoded = text::utf8::decode("№");
    // Checked while compiling, so a decode that stops being usable in constant expressions breaks
    // the build. № is U+2116, which takes three bytes.
    static_assert(decoded.character == U'№' && decoded.size == 3);
    EXPECT_EQ(decoded.character, U'№');
}

}  // namespace
