#include "text/cp866.hpp"

namespace text::cp866 {
namespace {

constexpr std::array<char16_t, 32> control_glyphs{
    u' ', u'☺', u'☻', u'♥', u'♦', u'♣', u'♠', u'•', u'◘', u'○', u'◙', u'♂', u'♀', u'♪', u'♫', u'☼',
    u'►', u'◄', u'↕', u'‼', u'¶', u'§', u'▬', u'↨', u'↑', u'↓', u'→', u'←', u'∟', u'↔', u'▲', u'▼',
};

constexpr char32_t house_glyph = U'⌂';  // byte 0x7F

constexpr char32_t shown(std::uint8_t byte) noexcept {
    if (byte < 0x20) {
        return control_glyphs[byte];
    }
    if (byte == 0x7F) {
        return house_glyph;
    }
    if (byte < 0x80) {
        return byte;
    }
    return detail::upper_half[byte - 0x80];
}

// The byte shown as each character of the Basic Multilingual Plane (code page 866 shows nothing
// beyond it), 0 for none: byte 0x00 shows the blank of 0x20 and is left out. A table, so that a
// spreadsheet's text of millions of characters is converted at a look-up each.
struct bytes_by_character {
    std::array<std::uint8_t, 0x10000> byte{};

    bytes_by_character() noexcept {
        for (unsigned value = 0xFF; value >= 1; --value) {  // 0x20 wins the blank
            byte[shown(static_cast<std::uint8_t>(value))] = static_cast<std::uint8_t>(value);
        }
    }
};

const bytes_by_character& the_bytes_by_character() noexcept {
    static const bytes_by_character table;
    return table;
}

}  // namespace

char32_t to_unicode(std::uint8_t byte) noexcept {
    return shown(byte);
}

std::optional<std::uint8_t> byte_shown_as(char32_t character) noexcept {
    if (character >= 0x10000) {
        return std::nullopt;
    }
    const std::uint8_t byte = the_bytes_by_character().byte[character];
    if (byte == 0) {
        return std::nullopt;
    }
    return byte;
}

std::optional<std::uint8_t> from_unicode(char32_t character) noexcept {
    const std::optional<std::uint8_t> byte = byte_shown_as(character);
    if (byte && *byte < 0x20) {
        return std::nullopt;  // a control glyph types nothing
    }
    return byte;
}

}  // namespace text::cp866
