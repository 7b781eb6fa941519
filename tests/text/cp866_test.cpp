/*
 * Checks the code page 866 tables in both directions, one byte to one character. to_unicode gives
 * the character a byte shows as, and two lookups lead back: from_unicode refuses control codes and
 * pictures such as ☺, while byte_shown_as also finds the bytes below 0x20 by their pictures. Loops
 * over the byte range check general rules, and tables of glyph cases pin single bytes to known
 * characters. The _cp866 literal is compared with hand-written bytes and then with the conversion
 * from the test support code.
 */
#include "text/cp866.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include "support/scripted_terminal.hpp"

namespace {

using text::cp866::from_unicode;
using text::cp866::to_unicode;
using namespace text::literals;

// Covers U+0000 to U+001F, U+007F and U+0080 to U+009F. U+00A0, which byte 0xFF shows as, lies
// just past the last range and so does not count as a control character.
bool is_control_character(char32_t character) {
    return character < 0x20 || (character >= 0x7F && character <= 0x9F);
}

TEST(Cp866, PrintableBytesSurviveTheRoundTrip) {
    // The counter is an int because a std::uint8_t would wrap from 0xFF to 0 and the loop would
    // never end.
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        // 0x7F shows as the picture ⌂, so it is left out here like the bytes below 0x20; the
        // byte_shown_as test covers its way back.
        if (byte == 0x7F) {
            continue;
        }
        const auto back = from_unicode(to_unicode(static_cast<std::uint8_t>(byte)));
        ASSERT_TRUE(back.has_value()) << "byte " << byte;
        EXPECT_EQ(*back, byte);
    }
}

TEST(Cp866, NoByteIsShownAsAControlCharacter) {
    for (int byte = 0x00; byte <= 0xFF; ++byte) {
        EXPECT_FALSE(is_control_character(to_unicode(static_cast<std::uint8_t>(byte))))
            << "byte " << byte;
    }
}

// Byte 0 is left out, so nothing is claimed about its character being unique. Two bytes sharing a
// character would leave the set smaller than 255.
TEST(Cp866, BytesFrom1To255ShowAsDifferentCharacters) {
    std::set<char32_t> shown;
    for (int byte = 0x01; byte <= 0xFF; ++byte) {
        shown.insert(to_unicode(static_cast<std::uint8_t>(byte)));
    }
    EXPECT_EQ(shown.size(), 255u);
}

struct glyph_case {
    std::uint8_t byte;
    char32_t shown;
};

// GoogleTest finds this by its name and argument type when it prints a parameter. The byte is cast
// to int because a std::uint8_t would be written as a raw character, and the stream is put back to
// decimal for whatever is printed next.
void PrintTo(const glyph_case& c, std::ostream* out) {
    *out << "byte " << static_cast<int>(c.byte) << ", U+" << std::hex
         << static_cast<std::uint32_t>(c.shown) << std::dec;
}

class Cp866Glyph : public ::testing::TestWithParam<glyph_case> {};

TEST_P(Cp866Glyph, ByteShowsAsItsCharacter) {
    EXPECT_EQ(to_unicode(GetParam().byte), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(ControlBytes, Cp866Glyph,
                         ::testing::Values(glyph_case{0x01, U'☺'}, glyph_case{0x07, U'•'},
                                           glyph_case{0x08, U'◘'}, glyph_case{0x0A, U'◙'},
                                           glyph_case{0x0D, U'♪'}, glyph_case{0x1A, U'→'},
                                           glyph_case{0x1B, U'←'}, glyph_case{0x1F, U'▼'},
                                           glyph_case{0x7F, U'⌂'}));

// The small letters come in two runs, а to п at 0xA0 to 0xAF and р to я at 0xE0 to 0xEF, with the
// frame characters between them. The cases sit on the ends of both runs, where a wrong offset
// would show.
INSTANTIATE_TEST_SUITE_P(Letters, Cp866Glyph,
                         ::testing::Values(glyph_case{0x20, U' '}, glyph_case{0x41, U'A'},
                                           glyph_case{0x7E, U'~'}, glyph_case{0x80, U'А'},
                                           glyph_case{0x9F, U'Я'}, glyph_case{0xA0, U'а'},
                                           glyph_case{0xAF, U'п'}, glyph_case{0xE0, U'р'},
                                           glyph_case{0xEF, U'я'}, glyph_case{0xF0, U'Ё'},
                                           glyph_case{0xF1, U'ё'}, glyph_case{0xFC, U'№'},
                                           glyph_case{0xFF, U'\u00A0'}));

INSTANTIATE_TEST_SUITE_P(Frames, Cp866Glyph,
                         ::testing::Values(glyph_case{0xB0, U'░'}, glyph_case{0xB3, U'│'},
                                           glyph_case{0xBA, U'║'}, glyph_case{0xC4, U'─'},
                                           glyph_case{0xC9, U'╔'}, glyph_case{0xCD, U'═'},
                                           glyph_case{0xDB, U'█'}, glyph_case{0xDF, U'▀'}));

TEST(Cp866, CharactersWithoutAByteFromSpaceUpAreRefused) {
    // U+0085 is a control code here, not the byte 0x85, which is a letter in this code page. A
    // lookup that passed small values through unchanged would wrongly accept it.
    const char32_t refused[] = {U'\0', U'\t', U'\r', U'\n', U'\x1B', U'\x7F', U'\x85', U'☺',
                                U'◘',  U'é',  U'Ä',  U'€',  U'ß',    U'Ω',    U'😀'};
    for (const char32_t character : refused) {
        EXPECT_FALSE(from_unicode(character).has_value())
            << "U+" << std::hex << static_cast<std::uint32_t>(character);
    }
}

TEST(Cp866, EveryShownCharacterLeadsBackToItsByte) {
    for (int byte = 0x01; byte <= 0xFF; ++byte) {
        const auto back = text::cp866::byte_shown_as(to_unicode(static_cast<std::uint8_t>(byte)));
        ASSERT_TRUE(back.has_value()) << "byte " << byte;
        EXPECT_EQ(*back, byte);
    }
}

TEST(Cp866, TheBlankIsByte0x20AndForeignCharactersHaveNoByte) {
    EXPECT_EQ(text::cp866::byte_shown_as(U' '), std::uint8_t{0x20});
    EXPECT_EQ(text::cp866::byte_shown_as(U'☺'), std::uint8_t{0x01});
    // І and ѕ look like Latin letters but are Cyrillic ones with code points of their own, so they
    // must not be matched by their looks.
    for (const char32_t character : {U'\0', U'\n', U'é', U'€', U'І', U'ѕ', U'\uFFFD', U'😀'}) {
        EXPECT_FALSE(text::cp866::byte_shown_as(character).has_value())
            << "U+" << std::hex << static_cast<std::uint32_t>(character);
    }
}

TEST(Cp866Literal, GivesTheCodePage866Bytes) {
    // Capital letters run from А at 0x80: Ф is 20 places on, giving 0x94, И is 8 on, giving 0x88,
    // and О is 14 on, giving 0x8E.
    EXPECT_EQ("Ф.И.О."_cp866, "\x94.\x88.\x8E.");
    EXPECT_EQ("Ё"_cp866, "\xF0");
    EXPECT_EQ("ё"_cp866, "\xF1");
    EXPECT_EQ("№ 5"_cp866, "\xFC 5");
    EXPECT_EQ("╔═╗"_cp866, "\xC9\xCD\xBB");
    EXPECT_EQ(""_cp866, "");
}

TEST(Cp866Literal, AgreesWithTheRunTimeTable) {
    const std::string_view text =
        "съешь же ещё этих мягких французских булок, да выпей чаю. "
        "СЪЕШЬ ЖЕ ЕЩЁ ЭТИХ МЯГКИХ ФРАНЦУЗСКИХ БУЛОК, ДА ВЫПЕЙ ЧАЮ! 0123456789 ░▒▓ ■"_cp866;
    EXPECT_EQ(text, testing_support::cp866_from_utf8(
                        "съешь же ещё этих мягких французских булок, да выпей чаю. "
                        "СЪЕШЬ ЖЕ ЕЩЁ ЭТИХ МЯГКИХ ФРАНЦУЗСКИХ БУЛОК, ДА ВЫПЕЙ ЧАЮ! 0123456789 ░▒▓ "
                        "■"));
    // The size counts one byte per character: 58 for each sentence with its trailing space and 16
    // for the digits, shades, square and spaces between them.
    EXPECT_EQ(text.size(), 132u);
}

}  // namespace
