#include "exchange/text_codec.hpp"

#include <array>
#include <cstring>

#include "console/cp866.hpp"

namespace exchange {
namespace {

constexpr char32_t null_symbol = U'\u2400';
constexpr std::uint8_t unmapped = 0;  // in the reverse table; byte 0 is told by null_symbol

struct utf8_form {
    char bytes[4] = {};
    std::uint8_t size = 0;
};

utf8_form utf8_form_of(char32_t character) noexcept {
    utf8_form form;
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

// The UTF-8 form of every byte, and for every character of the Basic Multilingual Plane the
// byte it stands for (code page 866 has nothing beyond it).
struct tables {
    std::array<utf8_form, 256> utf8{};
    std::array<std::uint8_t, 0x10000> byte_of{};
    // The same for the two-byte forms D0 80 to D1 BF (Cyrillic), by their second byte.
    std::array<std::array<std::uint8_t, 64>, 2> cyrillic{};

    tables() noexcept {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const char32_t character = exchanged_character(static_cast<std::uint8_t>(byte));
            utf8[byte] = utf8_form_of(character);
            byte_of[character] = static_cast<std::uint8_t>(byte);
            if (character >= 0x400 && character < 0x480) {
                cyrillic[(character - 0x400) >> 6][character & 0x3F] =
                    static_cast<std::uint8_t>(byte);
            }
        }
    }
};

const tables& the_tables() noexcept {
    static const tables built;
    return built;
}

bool is_control(char32_t character) noexcept {
    return character < 0x20 || character == 0x7F;
}

bool is_continuation(unsigned char byte) noexcept {
    return (byte & 0xC0) == 0x80;
}

// Decodes one UTF-8 character at `at` (not at the end); returns its length, or 0 when the bytes
// there are not UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode_one(const unsigned char* at, const unsigned char* end,
                       char32_t& character) noexcept {
    const unsigned char lead = at[0];
    std::size_t size = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        character = lead;
        return 1;
    }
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
        return 0;
    }
    if (static_cast<std::size_t>(end - at) < size) {
        return 0;
    }
    for (std::size_t k = 1; k < size; ++k) {
        if (!is_continuation(at[k])) {
            return 0;
        }
        character = (character << 6) | (at[k] & 0x3Fu);
    }
    if (character < least || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
        return 0;
    }
    return size;
}

}  // namespace

char32_t exchanged_character(std::uint8_t byte) noexcept {
    return byte == 0 ? null_symbol : console::cp866::to_unicode(byte);
}

std::string utf8_of(char32_t character) {
    const utf8_form form = utf8_form_of(character);
    return std::string(form.bytes, form.size);
}

std::size_t write_as_utf8(std::string_view text, char* out) noexcept {
    const tables& table = the_tables();
    char* at = out;
    for (const char byte : text) {
        const utf8_form& form = table.utf8[static_cast<unsigned char>(byte)];
        // All four bytes at once: the caller leaves room for them.
        std::memcpy(at, form.bytes, 4);
        at += form.size;
    }
    return static_cast<std::size_t>(at - out);
}

encoded_text encode_as_cp866(std::string_view text, char* out, std::size_t maximum) noexcept {
    const tables& table = the_tables();
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    encoded_text result;
    while (at < end) {
        if (*at >= 0x20 && *at < 0x7F) {  // printable ASCII stands for itself
            if (result.characters < maximum) {
                out[result.characters] = static_cast<char>(*at);
            }
            ++result.characters;
            ++at;
            continue;
        }
        if ((*at == 0xD0 || *at == 0xD1) && end - at >= 2 && is_continuation(at[1])) {
            const std::uint8_t byte = table.cyrillic[*at - 0xD0][at[1] & 0x3F];
            if (byte != unmapped) {
                if (result.characters < maximum) {
                    out[result.characters] = static_cast<char>(byte);
                }
                ++result.characters;
                at += 2;
                continue;
            }
        }
        char32_t character = 0;
        const std::size_t size = decode_one(at, end, character);
        if (size == 0) {
            result.fault = text_fault::invalid_utf8;
            result.bad_byte = *at;
            return result;
        }
        if (is_control(character)) {
            result.fault = text_fault::control_character;
            result.character = character;
            return result;
        }
        const std::uint8_t byte = character < 0x10000 ? table.byte_of[character] : unmapped;
        if (byte == unmapped && character != null_symbol) {
            result.fault = text_fault::not_in_code_page;
            result.character = character;
            return result;
        }
        if (result.characters < maximum) {
            out[result.characters] = static_cast<char>(byte);
        }
        ++result.characters;
        at += size;
    }
    if (result.characters > maximum) {
        result.fault = text_fault::too_long;
    }
    return result;
}

}  // namespace exchange
