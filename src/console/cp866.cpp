/*
 * Maps code page 866 bytes to Unicode and back. Bytes from 0x20 up survive the round trip; control
 * bytes do not, since from_unicode never returns one.
 */
#include "console/cp866.hpp"

namespace console::cp866 {
namespace {

constexpr std::array<char16_t, 32> control_glyphs{
    u' ', u'☺', u'☻', u'♥', u'♦', u'♣', u'♠', u'•', u'◘', u'○', u'◙', u'♂', u'♀', u'♪', u'♫', u'☼',
    u'►', u'◄', u'↕', u'‼', u'¶', u'§', u'▬', u'↨', u'↑', u'↓', u'→', u'←', u'∟', u'↔', u'▲', u'▼',
};

constexpr char32_t house_glyph = U'⌂';  // byte 0x7F

}  // namespace

char32_t to_unicode(std::uint8_t byte) noexcept {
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

std::optional<std::uint8_t> from_unicode(char32_t character) noexcept {
    // Stops short of 0x7F: that Unicode value is the DEL control, while byte 0x7F belongs to the
    // house glyph.
    if (character >= 0x20 && character < 0x7F) {
        return static_cast<std::uint8_t>(character);
    }
    if (character == house_glyph) {
        return std::uint8_t{0x7F};
    }
    // The index gives the byte: р, at index 96, becomes 0xE0.
    for (std::size_t i = 0; i < detail::upper_half.size(); ++i) {
        if (detail::upper_half[i] == character) {
            return static_cast<std::uint8_t>(0x80 + i);
        }
    }
    return std::nullopt;
}

}  // namespace console::cp866
