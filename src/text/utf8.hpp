#pragma once
// UTF-8, decoded and encoded: the one decoder the program and its exchange tool use, usable at
// compile time as well (for the code page 866 literals).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text::utf8 {

constexpr char32_t largest_character = 0x10FFFF;

constexpr bool is_continuation(unsigned char byte) noexcept {
    return (byte & 0xC0) == 0x80;
}

struct decoded {
    char32_t character = 0;
    std::size_t size = 0;  // bytes taken; 0 when the bytes there are not UTF-8
};

// The character at the start of `bytes` (which is not empty). Overlong forms, surrogates, values
// past U+10FFFF and a sequence cut short are not UTF-8: size 0.
constexpr decoded decode(std::string_view bytes) noexcept {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t size = 0;
    char32_t least = 0;
    char32_t character = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        least = 0x80;
        character = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        least = 0x800;
        character = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        least = 0x10000;
        character = lead & 0x07u;
    } else {
        return {};
    }
    if (bytes.size() < size) {
        return {};
    }
    for (std::size_t k = 1; k < size; ++k) {
        const auto next = static_cast<unsigned char>(bytes[k]);
        if (!is_continuation(next)) {
            return {};
        }
        character = (character << 6) | (next & 0x3Fu);
    }
    if (character < least || character > largest_character ||
        (character >= 0xD800 && character <= 0xDFFF)) {
        return {};
    }
    return {character, size};
}

// Whether `bytes` could be the start of a UTF-8 sequence that more bytes would complete.
constexpr bool is_cut_short(std::string_view bytes) noexcept {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const std::size_t size = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
    if (size == 0 || bytes.size() >= size) {
        return false;
    }
    for (std::size_t k = 1; k < bytes.size(); ++k) {
        if (!is_continuation(static_cast<unsigned char>(bytes[k]))) {
            return false;
        }
    }
    return true;
}

struct encoded {
    char bytes[4] = {};
    std::uint8_t size = 0;
};

// The UTF-8 form of `character` (at most U+10FFFF).
constexpr encoded encode(char32_t character) noexcept {
    encoded form;
    if (character < 0x80) {
        form.bytes[0] = static_cast<char>(character);
        form.size = 1;
    } else if (character < 0x800) {
        form.bytes[0] = static_cast<char>(0xC0 | (character >> 6));
        form.bytes[1] = static_cast<char>(0x80 | (character & 0x3F));
        form.size = 2;
    } else if (character < 0x10000) {
        form.bytes[0] = static_cast<char>(0xE0 | (character >> 12));
        form.bytes[1] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        form.bytes[2] = static_cast<char>(0x80 | (character & 0x3F));
        form.size = 3;
    } else {
        form.bytes[0] = static_cast<char>(0xF0 | (character >> 18));
        form.bytes[1] = static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        form.bytes[2] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        form.bytes[3] = static_cast<char>(0x80 | (character & 0x3F));
        form.size = 4;
    }
    return form;
}

inline void append(std::string& out, char32_t character) {
    const encoded form = encode(character);
    out.append(form.bytes, form.size);
}

inline std::string of(char32_t character) {
    std::string text;
    append(text, character);
    return text;
}

}  // namespace text::utf8
