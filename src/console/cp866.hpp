#pragma once
// Code page 866, the program's one text encoding. Texts on the screen, typed lines and record
// fields are all code page 866 bytes; Unicode appears only at the terminal boundary.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace console::cp866 {

// The Unicode character shown for each byte. The control bytes show their classic glyphs
// (0x01 as a smiley, 0x1B as an arrow), so no byte of a record can ever reach the terminal as a
// control sequence.
char32_t to_unicode(std::uint8_t byte) noexcept;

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
        std::size_t i = 0;
        while (i + 1 < N) {
            const auto lead = static_cast<unsigned char>(utf8[i]);
            char32_t character = lead;
            std::size_t extra = 0;
            if (lead >= 0xF0) {
                character = lead & 0x07u;
                extra = 3;
            } else if (lead >= 0xE0) {
                character = lead & 0x0Fu;
                extra = 2;
            } else if (lead >= 0xC0) {
                character = lead & 0x1Fu;
                extra = 1;
            }
            for (std::size_t k = 1; k <= extra; ++k) {
                character = (character << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
            }
            i += extra + 1;
            bytes[size++] = static_cast<char>(detail::encode_or_fail(character));
        }
    }
};

}  // namespace console::cp866

namespace console::literals {

template <console::cp866::literal text>
constexpr std::string_view operator""_cp866() noexcept {
    return {text.bytes, text.size};
}

}  // namespace console::literals
