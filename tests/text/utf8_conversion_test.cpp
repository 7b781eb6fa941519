/*
 * Checks the conversion of Windows-1251 and UTF-16 text to UTF-8 when the input arrives in pieces.
 * Each case is converted whole and then in pieces of one, two and three bytes, and every run must
 * give the same text. A helper drives one converter through all the pieces and then finishes it,
 * so state carried between calls is tested too.
 */
#include "text/utf8_conversion.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using text::source_encoding;

// Converts `bytes` fed in pieces of `piece` bytes (all at once when 0).
std::string converted(source_encoding from, const std::string& bytes, std::size_t piece = 0) {
    text::utf8_conversion conversion(from);
    std::string out;
    // Zero needs its own branch, since a step of 0 would never move the loop on.
    if (piece == 0) {
        conversion.convert(bytes, out);
    } else {
        // substr shortens the last piece: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1. Output
        // gathers in the same string across the calls.
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            conversion.convert(std::string_view(bytes).substr(at, piece), out);
        }
    }
    // Must come after the last piece: until then a leftover byte could still be half of a UTF-16
    // unit.
    conversion.finish(out);
    return out;
}

struct conversion_case {
    const char* name;
    source_encoding from;
    std::string bytes;
    std::string utf8;
};

void PrintTo(const conversion_case& c, std::ostream* out) {
    *out << c.name;
}

class Utf8Conversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(Utf8Conversion, GivesTheSameTextInAnyPieces) {
    const conversion_case& row = GetParam();
    // One byte at a time splits every UTF-16 unit, two split a surrogate pair between its halves,
    // and three cut at shifting places.
    for (const std::size_t piece : {0u, 1u, 2u, 3u}) {
        EXPECT_EQ(converted(row.from, row.bytes, piece), row.utf8) << "pieces of " << piece;
    }
}

// UTF-16 inputs give their length because a plain literal would stop at the first zero byte.
// Literals are broken before A and B, which a hex escape would otherwise swallow as digits. The
// bytes EF BF BD are U+FFFD, expected for a byte without a character, a lone surrogate and an odd
// last byte. In utf16_pair, D83D and DE00 join as 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Conversion,
    ::testing::Values(
        conversion_case{"windows1251_header", source_encoding::windows1251,
                        "\xB9;\xD4.\xC8.\xCE.;\xE3\xEE\xE4 \xF0\xEE\xE6\xE4\xE5\xED\xE8\xFF\r\n",
                        "№;Ф.И.О.;год рождения\r\n"},
        conversion_case{"windows1251_yo", source_encoding::windows1251, "\xA8\xEB\xEA\xE8\xED \xB8",
                        "Ёлкин ё"},
        conversion_case{"windows1251_no_character", source_encoding::windows1251, "a\x98z",
                        "a\xEF\xBF\xBDz"},
        conversion_case{"utf16_little_endian", source_encoding::utf16_little_endian,
                        std::string("\x16\x21\t\x00\x24\x04\r\x00\n\x00", 10), "№\tФ\r\n"},
        conversion_case{"utf16_big_endian", source_encoding::utf16_big_endian,
                        std::string("\x21\x16\x00\t\x04\x24", 6), "№\tФ"},
        conversion_case{"utf16_pair", source_encoding::utf16_little_endian,
                        std::string("\x3D\xD8\x00\xDE", 4), "😀"},
        conversion_case{"utf16_lone_surrogate", source_encoding::utf16_little_endian,
                        std::string("\x00\xDC"
                                    "A\x00",
                                    4),
                        "\xEF\xBF\xBD"
                        "A"},
        conversion_case{"utf16_odd_byte_at_the_end", source_encoding::utf16_little_endian,
                        std::string("A\x00"
                                    "B",
                                    3),
                        "A\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
