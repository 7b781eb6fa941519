#include "exchange/text_codec.hpp"

#include <array>
#include <cstring>

#include "text/cp866.hpp"
#include "text/utf8.hpp"

namespace exchange {
namespace {

constexpr char32_t null_symbol = U'\u2400';
constexpr std::uint8_t unmapped = 0;  // in the Cyrillic table; byte 0 is told by null_symbol

// The UTF-8 form of every byte, and for the two-byte forms D0 80 to D1 BF (Cyrillic) the byte
// each stands for, by its second byte: the common cases, looked up without a search.
struct tables {
    std::array<text::utf8::encoded, 256> utf8{};
    std::array<std::array<std::uint8_t, 64>, 2> cyrillic{};

    tables() noexcept {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const char32_t character = exchanged_character(static_cast<std::uint8_t>(byte));
            utf8[byte] = text::utf8::encode(character);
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

}  // namespace

char32_t exchanged_character(std::uint8_t byte) noexcept {
    return byte == 0 ? null_symbol : text::cp866::to_unicode(byte);
}

std::string utf8_of(char32_t character) {
    return text::utf8::of(character);
}

std::size_t write_as_utf8(std::string_view text, char* out) noexcept {
    const tables& table = the_tables();
    char* at = out;
    for (const char byte : text) {
        const text::utf8::encoded& form = table.utf8[static_cast<unsigned char>(byte)];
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
    // Written while there is room; counted on, so a message can say how long the text is.
    const auto put = [&result, out, maximum](std::uint8_t byte) noexcept {
        if (result.characters < maximum) [[likely]] {
            out[result.characters] = static_cast<char>(byte);
        }
        ++result.characters;
    };
    while (at < end) {
        if (*at >= 0x20 && *at < 0x7F) {  // printable ASCII stands for itself
            put(*at);
            ++at;
            continue;
        }
        if ((*at == 0xD0 || *at == 0xD1) && end - at >= 2 && text::utf8::is_continuation(at[1])) {
            const std::uint8_t byte = table.cyrillic[*at - 0xD0][at[1] & 0x3F];
            if (byte != unmapped) {
                put(byte);
                at += 2;
                continue;
            }
        }
        const text::utf8::decoded next = text::utf8::decode(std::string_view(
            reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at)));
        if (next.size == 0) {
            result.fault = text_fault::invalid_utf8;
            result.bad_byte = *at;
            return result;
        }
        if (is_control(next.character)) {
            result.fault = text_fault::control_character;
            result.character = next.character;
            return result;
        }
        if (next.character == null_symbol) {
            put(0);
        } else if (const auto byte = text::cp866::byte_shown_as(next.character)) {
            put(*byte);
        } else {
            result.fault = text_fault::not_in_code_page;
            result.character = next.character;
            return result;
        }
        at += next.size;
    }
    if (result.characters > maximum) {
        result.fault = text_fault::too_long;
    }
    return result;
}

}  // namespace exchange
