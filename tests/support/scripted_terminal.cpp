/*
 * Drives console code with scripted keys and reads its screen back as UTF-8. Typed text is decoded
 * to Unicode, mapped to code page 866 bytes and passed on as key presses; a screen row goes the
 * opposite way, from cell bytes through Unicode to UTF-8. The conversion helpers are shared with
 * other tests.
 */
#include "support/scripted_terminal.hpp"

#include "text/cp866.hpp"

namespace testing_support {
namespace {

// Decodes one UTF-8 character at `at`, advancing it.
char32_t next_character(std::string_view utf8, std::size_t& at) {
    // The lead byte tells how many bytes follow. For 0xD0 0x90 one follows: 0x10 is shifted left
    // by six and joined with 0x10, giving U+0410, the letter А.
    const auto lead = static_cast<unsigned char>(utf8[at++]);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t character = extra == 3   ? lead & 0x07u
                         : extra == 2 ? lead & 0x0Fu
                         : extra == 1 ? lead & 0x1Fu
                                      : lead;
    // The size check stops at a character cut off by the end of the text; the bytes that follow a
    // lead are not checked, so the input must be well-formed UTF-8.
    while (extra-- > 0 && at < utf8.size()) {
        character = (character << 6) | (static_cast<unsigned char>(utf8[at++]) & 0x3Fu);
    }
    return character;
}

// Writes at most three bytes, so the character must not lie above U+FFFF. U+2116 becomes E2 84 96.
void append_utf8(std::string& to, char32_t character) {
    if (character < 0x80) {
        to.push_back(static_cast<char>(character));
    } else if (character < 0x800) {
        to.push_back(static_cast<char>(0xC0 | (character >> 6)));
        to.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    } else {
        to.push_back(static_cast<char>(0xE0 | (character >> 12)));
        to.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
        to.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    }
}

[[noreturn]] console::key throw_script_exhausted() {
    throw script_exhausted();
}

}  // namespace

// The base class is built before attached_, so the port exists when attach receives it, and it
// outlives the attachment.
scripted_terminal::scripted_terminal()
    : scripted_port(throw_script_exhausted), attached_(console::attach(*this)) {}

void scripted_terminal::type(std::string_view utf8) {
    std::size_t at = 0;
    while (at < utf8.size()) {
        const char32_t character = next_character(utf8, at);
        // Caught before the lookup, because from_unicode has no byte for a newline.
        if (character == U'\n') {
            press(console::key_kind::enter);
            continue;
        }
        const auto byte = text::cp866::from_unicode(character);
        if (!byte) {
            throw std::invalid_argument("a scripted character has no code page 866 form");
        }
        press(console::key{console::key_kind::character, *byte});
    }
}

std::string cp866_from_utf8(std::string_view utf8) {
    std::string result;
    std::size_t at = 0;
    while (at < utf8.size()) {
        const char32_t character = next_character(utf8, at);
        // Characters below 0x20 keep their own value, since from_unicode refuses them: a newline
        // stays 0x0A.
        const auto byte = character < 0x20
                              ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(character))
                              : text::cp866::from_unicode(character);
        if (!byte) {
            throw std::invalid_argument("text has no code page 866 form");
        }
        result.push_back(static_cast<char>(*byte));
    }
    return result;
}

std::string utf8_from_cp866(std::string_view cp866) {
    std::string result;
    for (const char byte : cp866) {
        append_utf8(result, text::cp866::to_unicode(static_cast<std::uint8_t>(byte)));
    }
    return result;
}

std::string screen_row(const console::screen_model& screen, int row) {
    std::string bytes;
    for (int column = 1; column <= console::screen_columns; ++column) {
        bytes.push_back(static_cast<char>(screen.at(column, row).character));
    }
    return utf8_from_cp866(bytes);
}

std::string shown_row(int row) {
    std::string text = screen_row(console::current_screen(), row);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace testing_support
