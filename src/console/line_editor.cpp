/*
 * Each key changes buffer_ and the screen together, while length_ marks how much of the buffer is
 * the current line. Bytes past length_ are kept, and the two reached counts limit how far recall
 * may read them. After a line ends, accept() ignores keys and returns true until begin_line() is
 * called.
 */
#include "console/line_editor.hpp"

#include <algorithm>
#include <cstddef>

namespace console {

void line_editor::begin_line() noexcept {
    length_ = 0;
    reached_this_line_ = 0;
    ended_ = false;
}

void line_editor::store(std::uint8_t character, screen_model& screen) noexcept {
    if (length_ >= max_length) {
        return;
    }
    buffer_[static_cast<std::size_t>(length_++)] = character;
    // Erasing does not lower this mark: after "abc" and two erasures length_ is 1 but the mark is
    // 3, so "b" and "c" can be recalled.
    reached_this_line_ = std::max(reached_this_line_, length_);
    screen.put(character);
}

void line_editor::erase_last(screen_model& screen) noexcept {
    if (length_ == 0) {
        return;
    }
    --length_;
    screen.write("\b \b");
}

bool line_editor::recall_one(screen_model& screen) noexcept {
    const int limit = std::max(reached_this_line_, reached_previous_line_);
    if (length_ >= max_length || length_ >= limit) {
        return false;
    }
    const std::uint8_t character = buffer_[static_cast<std::size_t>(length_)];
    // After the line "abcde", typing "xy" and Ctrl-F recalls "cde" and stops here at the old CR,
    // at place 5.
    if (character < 0x20) {
        return false;
    }
    store(character, screen);
    return true;
}

void line_editor::end_without_echo() noexcept {
    // A full line of 126 puts CR and LF at 126 and 127, the last two places of buffer_.
    buffer_[static_cast<std::size_t>(length_)] = '\r';
    buffer_[static_cast<std::size_t>(length_) + 1] = '\n';
    reached_previous_line_ = std::max(reached_this_line_, length_ + 2);
    ended_ = true;
}

bool line_editor::accept(key typed, screen_model& screen) noexcept {
    if (ended_) {
        return true;
    }
    switch (typed.kind) {
        case key_kind::character:
            if (typed.byte >= 0x20) {
                store(typed.byte, screen);
            }
            break;
        case key_kind::erase_char:
            erase_last(screen);
            break;
        case key_kind::erase_line:
        case key_kind::escape:
            while (length_ > 0) {
                erase_last(screen);
            }
            break;
        case key_kind::recall_char:
            recall_one(screen);
            break;
        case key_kind::recall_rest:
            // Each success lengthens the line by one, so the loop ends at the limit at the latest.
            while (recall_one(screen)) {
            }
            break;
        case key_kind::enter:
            end_without_echo();
            screen.write("\r\n");
            return true;
        default:
            break;
    }
    return false;
}

std::string_view line_editor::line() const noexcept {
    const int size = ended_ ? length_ + 2 : length_;
    return {reinterpret_cast<const char*>(buffer_.data()), static_cast<std::size_t>(size)};
}

}  // namespace console
