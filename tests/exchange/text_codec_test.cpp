/*
 * Converts text between UTF-8 and code page 866 in both directions and checks the bytes, the
 * characters and the faults reported. Two helpers own the buffers around the codec's raw-pointer
 * functions: one encodes UTF-8 into bytes, the other writes bytes out as UTF-8. Round trips feed
 * one helper's result to the other, while a table of bad inputs goes through the encoder alone.
 */
#include "exchange/text_codec.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "text/cp866.hpp"

namespace exchange {
namespace {

encoded_text encoded(std::string_view utf8, std::string& bytes, std::size_t maximum = 100) {
    bytes.assign(maximum, '\0');
    const encoded_text result = encode_as_cp866(utf8, bytes.data(), maximum);
    // After a fault the buffer is emptied, so a half-encoded text cannot pass for a result;
    // otherwise it is cut from `maximum` to the characters written, one byte each.
    bytes.resize(result.fault == text_fault::none ? result.characters : 0);
    return result;
}

std::string utf8_text(std::string_view cp866) {
    // Room for three UTF-8 bytes per input byte, as ␀ (U+2400) needs, and one to spare; the count
    // returned then cuts it to size.
    std::string out(cp866.size() * 3 + 1, '\0');
    out.resize(write_as_utf8(cp866, out.data()));
    return out;
}

TEST(TextCodec, EveryByteValueComesBackAsItself) {
    for (unsigned value = 0; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        std::string back;
        const encoded_text result = encoded(utf8_text(byte), back);
        ASSERT_EQ(result.fault, text_fault::none) << "byte " << value;
        EXPECT_EQ(back, byte) << "byte " << value;
    }
}

// A set drops duplicates, so 256 entries mean that no two bytes share a character and decoding can
// be undone.
TEST(TextCodec, EveryByteHasACharacterOfItsOwn) {
    std::set<char32_t> characters;
    for (unsigned value = 0; value < 256; ++value) {
        characters.insert(exchanged_character(static_cast<std::uint8_t>(value)));
    }
    EXPECT_EQ(characters.size(), 256u);
}

TEST(TextCodec, CharactersAreThoseTheProgramShowsButNullIsNotABlank) {
    EXPECT_EQ(exchanged_character(0x00), U'␀');
    for (unsigned value = 1; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        EXPECT_EQ(exchanged_character(byte), text::cp866::to_unicode(byte)) << value;
        // The reverse lookup is compared only outside 0x01 to 0x1F and 0x7F, the control bytes
        // that are shown as glyphs.
        if (value >= 0x20 && value != 0x7F) {
            EXPECT_EQ(text::cp866::from_unicode(exchanged_character(byte)), byte) << value;
        }
    }
}

TEST(TextCodec, CyrillicYoAndPseudographicsGoBothWays) {
    std::string bytes;
    ASSERT_EQ(encoded("Ёлкин ёж ╔═╗ ░▒▓ №", bytes).fault, text_fault::none);
    EXPECT_EQ(bytes, "\xF0\xAB\xAA\xA8\xAD \xF1\xA6 \xC9\xCD\xBB \xB0\xB1\xB2 \xFC");
    EXPECT_EQ(utf8_text(bytes), "Ёлкин ёж ╔═╗ ░▒▓ №");
}

TEST(TextCodec, ControlGlyphsStandForControlBytes) {
    std::string bytes;
    ASSERT_EQ(encoded("☺◙♪⌂␀", bytes).fault, text_fault::none);
    // The length 5 is given because a plain C string would end before the last byte, which is
    // zero.
    EXPECT_EQ(bytes, std::string("\x01\x0A\x0D\x7F\x00", 5));
}

struct refused_case {
    const char* name;
    std::string utf8;
    text_fault fault;
    char32_t character;     // for a character fault
    std::uint8_t bad_byte;  // for invalid UTF-8
};

void PrintTo(const refused_case& c, std::ostream* out) {
    *out << c.name;
}

class RefusedText : public ::testing::TestWithParam<refused_case> {};

TEST_P(RefusedText, IsReportedWithWhatIsWrong) {
    const refused_case& row = GetParam();
    std::string bytes;
    const encoded_text result = encoded(row.utf8, bytes);
    EXPECT_EQ(result.fault, row.fault);
    // Only the field that belongs to the fault is compared.
    if (row.fault == text_fault::invalid_utf8) {
        EXPECT_EQ(result.bad_byte, row.bad_byte);
    } else {
        EXPECT_EQ(result.character, row.character);
    }
}

// C0 AF would spell U+002F in two bytes, ED A0 80 is U+D800, and F4 90 80 80 is U+110000, one past
// the last code point. For these broken sequences the byte expected is the lead byte.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedText,
    ::testing::Values(
        refused_case{"line_feed", "a\nb", text_fault::control_character, U'\n', 0},
        refused_case{"tab", "a\tb", text_fault::control_character, U'\t', 0},
        refused_case{"delete", "a\x7F", text_fault::control_character, 0x7F, 0},
        refused_case{"nul", std::string("a\0b", 3), text_fault::control_character, 0, 0},
        refused_case{"euro", "5 €", text_fault::not_in_code_page, U'€', 0},
        refused_case{"latin_e_acute", "café", text_fault::not_in_code_page, U'é', 0},
        refused_case{"emoji", "🙂", text_fault::not_in_code_page, U'🙂', 0},
        refused_case{"lone_continuation", "a\x80", text_fault::invalid_utf8, 0, 0x80},
        refused_case{"cut_short", "Ива\xD0", text_fault::invalid_utf8, 0, 0xD0},
        refused_case{"overlong_slash", "\xC0\xAF", text_fault::invalid_utf8, 0, 0xC0},
        refused_case{"overlong_three", "\xE0\x80\xAF", text_fault::invalid_utf8, 0, 0xE0},
        refused_case{"surrogate", "\xED\xA0\x80", text_fault::invalid_utf8, 0, 0xED},
        refused_case{"past_unicode", "\xF4\x90\x80\x80", text_fault::invalid_utf8, 0, 0xF4},
        refused_case{"latin1_byte", "Jos\xE9", text_fault::invalid_utf8, 0, 0xE9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextCodec, MaximumCharactersFitAndOneMoreIsTooLong) {
    std::string bytes;
    const std::string hundred_letters = [] {
        std::string text;
        for (int i = 0; i < 100; ++i) {
            text += "Ж";
        }
        return text;
    }();
    EXPECT_EQ(encoded(hundred_letters, bytes).fault, text_fault::none);
    EXPECT_EQ(bytes, std::string(100, '\x86'));
    const encoded_text longer = encoded(hundred_letters + "Ж ", bytes);
    EXPECT_EQ(longer.fault, text_fault::too_long);
    // The count is of the whole text, 100 + 2 characters, not of the place where the room ran out.
    EXPECT_EQ(longer.characters, 102u);
}

}  // namespace
}  // namespace exchange
