#include "text/cp866.hpp"

#include <algorithm>
#include <utility>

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

// Bytes 0x01 to 0xFF by the character they show, in the order of the characters (byte 0x00
// shows the blank of 0x20 and is left out).
struct shown_byte {
    char32_t character;
    std::uint8_t byte;
};

constexpr std::array<shown_byte, 255> by_character = [] {
    std::array<shown_byte, 255> table{};
    for (unsigned byte = 1; byte < 256; ++byte) {
        table[byte - 1] = {shown(static_cast<std::uint8_t>(byte)), static_cast<std::uint8_t>(byte)};
    }
    std::sort(table.begin(), table.end(),
              [](const shown_byte& a, const shown_byte& b) { return a.character < b.character; });
    return table;
}();

}  // namespace

char32_t to_unicode(std::uint8_t byte) noexcept {
    return shown(byte);
}

std::optional<std::uint8_t> byte_shown_as(char32_t character) noexcept {
    if (character >= 0x20 && character < 0x7F) {
        return static_cast<std::uint8_t>(character);
    }
    const auto found = std::lower_bound(
        by_character.begin(), by_character.end(), character,
        [](const shown_byte& entry, char32_t wanted) { return entry.character < wanted; });
    if (found == by_character.end() || found->character != character) {
        return std::nullopt;
    }
    return found->byte;
}

std::optional<std::uint8_t> from_unicode(char32_t character) noexcept {
    const std::optional<std::uint8_t> byte = byte_shown_as(character);
    if (byte && *byte < 0x20) {
        return std::nullopt;  // a control glyph types nothing
    }
    return byte;
}

}  // namespace text::cp866
