#pragma once
// Code page 866, the program's one text encoding. Texts on the screen, typed lines and record
// fields are all code page 866 bytes; Unicode appears only where they meet the outside world (the
// terminal, a spreadsheet).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text/utf8.hpp"

namespace text::cp866 {

// The Unicode character shown for each byte. The control bytes show their classic glyphs
// (0x01 as a smiley, 0x1B as an arrow), so no byte of a record can ever reach the terminal as a
// control sequence. Byte 0x00 is shown as a blank, like 0x20.
char32_t to_unicode(std::uint8_t byte) noexcept;

// The byte shown as `character` (0x20 for the blank), when there is one.
std::optional<std::uint8_t> byte_shown_as(char32_t character) noexcept;

// The byte for a typed character, when code page 866 has one in 0x20 to 0xFF.
std::optional<std::uint8_t> from_unicode(char32_t character) noexcept;

namespace detail {

// Unicode of bytes 0x80 to 0xFF.
inline constexpr std::array<char16_t, 128> upper_half{
    u'А', u'Б', u'В', u'Г', u'Д', u'Е', u'Ж', u'З',      u'И', u'Й', u'К', u'Л', u'М', u'Н', u'О',
    u'П', u'Р', u'С', u'Т', u'У', u'Ф', u'Х', u'Ц',      u'Ч', u'Ш', u'Щ', u'Ъ', u'Ы', u'Ь', u'Э',
    u'Ю', u'Я', u'а', u'б', u'в', u'г', u'д', u'е',      u'ж', u'з', u'и', u'й', u'к', u'л', u'м',
    u'н', u'о', u'п', u'░', u'▒', u'▓', u'│', u'┤',      u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗',
    u'╝', u'╜', u'╛', u'┐', u'└', u'┴', u'┬', u'├',      u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩',
    u'╦', u'╠', u'═', u'╬', u'╧', u'╨', u'╤', u'╥',      u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘',
    u'┌', u'█', u'▄', u'▌', u'▐', u'▀', u'р', u'с',      u'т', u'у', u'ф', u'х', u'ц', u'ч', u'ш',
    u'щ', u'ъ', u'ы', u'ь', u'э', u'ю', u'я', u'Ё',      u'ё', u'Є', u'є', u'Ї', u'ї', u'Ў', u'ў',
    u'°', u'∙', u'·', u'√', u'№', u'¤', u'■', u'\u00A0',
};

consteval std::uint8_t encode_or_fail(char32_t character) {
    if (character < 0x80) {
        return static_cast<std::uint8_t>(character);
    }
    for (std::size_t i = 0; i < upper_half.size(); ++i) {
        if (upper_half[i] == character) {
            return static_cast<std::uint8_t>(0x80 + i);
        }
    }
    throw "character has no code page 866 form";
}

}  // namespace detail

// A UTF-8 string literal converted to code page 866 at compile time: "нажмите enter"_cp866.
template <std::size_t N>
struct literal {
    char bytes[N]{};
    std::size_t size = 0;

    consteval literal(const char (&utf8)[N]) {
        const std::string_view source(utf8, N - 1);
        std::size_t i = 0;
        while (i < source.size()) {
            const utf8::decoded next = utf8::decode(source.substr(i));
            if (next.size == 0) {
                throw "the literal is not UTF-8";
            }
            i += next.size;
            bytes[size++] = static_cast<char>(detail::encode_or_fail(next.character));
        }
    }
};

}  // namespace text::cp866

namespace text::literals {

template <text::cp866::literal text>
constexpr std::string_view operator""_cp866() noexcept {
    return {text.bytes, text.size};
}

}  // namespace text::literals
