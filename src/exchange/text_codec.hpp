#pragma once
// Record texts between code page 866 and UTF-8, for the exchange with spreadsheets.
//
// Every one of the 256 byte values has its own character, so a text goes out and comes back
// byte for byte: the bytes 0x01 to 0x1F and 0x7F are written as the glyphs the program shows for
// them (☺, ◙, ⌂ ...), and byte 0x00, which the program shows as a blank, as U+2400 (␀) so that
// it is not taken back as a space. The real control characters (U+0000 to U+001F, U+007F),
// a line break inside a spreadsheet cell for one, are refused: a record cannot show them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace exchange {

// The character a byte is exchanged as.
char32_t exchanged_character(std::uint8_t byte) noexcept;

// The UTF-8 form of any character (for messages).
std::string utf8_of(char32_t character);

// Writes the UTF-8 form of the code page 866 `text` at `out`, which must have room for
// 3 bytes per byte of `text` and one more; returns the bytes written.
std::size_t write_as_utf8(std::string_view text, char* out) noexcept;

// What is wrong with a text that is to become code page 866.
enum class text_fault {
    none,
    invalid_utf8,       // a byte sequence that is not UTF-8 (`bad_byte` is its first byte)
    control_character,  // U+0000 to U+001F or U+007F (`character`)
    not_in_code_page,   // a character code page 866 does not have (`character`)
    too_long,           // more than the maximum number of characters (`characters` counted)
};

struct encoded_text {
    std::size_t characters = 0;  // the text's length in characters, when there is no fault
    text_fault fault = text_fault::none;
    char32_t character = 0;
    std::uint8_t bad_byte = 0;
};

// Converts the UTF-8 `text` to code page 866 bytes at `out`, which has room for `maximum`
// bytes. On success the first `characters` bytes of `out` are the text; a text longer than
// `maximum` characters is a fault (and is counted to the end, so the message can say how long).
encoded_text encode_as_cp866(std::string_view text, char* out, std::size_t maximum) noexcept;

}  // namespace exchange
