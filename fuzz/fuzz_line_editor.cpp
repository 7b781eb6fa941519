// Key streams into console::line_editor, checked against line entry as the rules state it, kept
// here in a form of its own: the previous line as it was left, place by place, and the
// characters put at each place of this line. Besides the line itself, the echo on the screen is
// checked while the line stays within one row, and AddressSanitizer watches that recall never
// reads outside the buffer.
//
// Each input byte is one key: bytes of 0x20 and above are those characters; a control byte
// picks one of the other key kinds (or a control character typed as a character, which line
// entry must ignore).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "console/key.hpp"
#include "console/line_editor.hpp"
#include "console/screen_model.hpp"
#include "fuzz_support.hpp"

namespace {

using console::key;
using console::key_kind;

constexpr std::size_t longest_line = 126;

key key_of(std::uint8_t byte) {
    if (byte >= 0x20) {
        return key{key_kind::character, byte};
    }
    // The keys that move a listing reach the line editor nowhere else: it ignores them.
    constexpr std::array<key_kind, 12> kinds{
        key_kind::enter,       key_kind::erase_char, key_kind::erase_line, key_kind::recall_char,
        key_kind::recall_rest, key_kind::ignored,    key_kind::ctrl_break, key_kind::hangup,
        key_kind::enter,       key_kind::character,  key_kind::page_up,    key_kind::find,
    };
    return key{kinds[byte % kinds.size()], byte};
}

// Line entry read literally:
// - a character of 32 to 255 is stored while fewer than 126 are;
// - Backspace erases the last character, Esc the whole line (the places keep what was put there);
// - recall brings back, at the place after the last character, what this line put there (even if
//   erased since), or else what the previous line left there; it stops at the furthest place
//   this line or the previous one reached, at 126 characters, and at a control character;
// - Enter ends the line, whose line end (CR LF) then stands at the two places behind it.
class literal_line_entry {
  public:
    void begin_line() {
        for (const auto& [place, character] : put_in_this_line_) {
            left_by_previous_[place] = character;
        }
        left_by_previous_[line_.size()] = '\r';
        left_by_previous_[line_.size() + 1] = '\n';
        previous_reach_ = std::max(this_reach(), line_.size() + 2);
        put_in_this_line_.clear();
        line_.clear();
        ended_ = false;
    }

    // True once Enter has ended the line.
    bool accept(key typed) {
        switch (typed.kind) {
            case key_kind::character:
                if (typed.byte >= 0x20) {
                    put(typed.byte);
                }
                return false;
            case key_kind::erase_char:
                if (!line_.empty()) {
                    line_.pop_back();
                }
                return false;
            case key_kind::erase_line:
                line_.clear();
                return false;
            case key_kind::recall_char:
                recall();
                return false;
            case key_kind::recall_rest:
                while (recall()) {
                }
                return false;
            case key_kind::enter:
                ended_ = true;
                return true;
            default:
                return false;
        }
    }

    std::string line() const { return ended_ ? line_ + "\r\n" : line_; }
    std::size_t characters() const { return line_.size(); }

  private:
    void put(std::uint8_t character) {
        if (line_.size() < longest_line) {
            put_in_this_line_[line_.size()] = character;
            line_.push_back(static_cast<char>(character));
        }
    }

    std::size_t this_reach() const {
        return put_in_this_line_.empty() ? 0 : put_in_this_line_.rbegin()->first + 1;
    }

    std::optional<std::uint8_t> at_place(std::size_t place) const {
        if (const auto put_here = put_in_this_line_.find(place);
            put_here != put_in_this_line_.end()) {
            return put_here->second;
        }
        if (const auto left = left_by_previous_.find(place); left != left_by_previous_.end()) {
            return left->second;
        }
        return std::nullopt;
    }

    bool recall() {
        const std::size_t place = line_.size();
        if (place >= longest_line || place >= std::max(this_reach(), previous_reach_)) {
            return false;
        }
        const auto character = at_place(place);
        if (!character || *character < 0x20) {
            return false;
        }
        put(*character);
        return true;
    }

    std::map<std::size_t, std::uint8_t> left_by_previous_;
    std::size_t previous_reach_ = 0;
    std::map<std::size_t, std::uint8_t> put_in_this_line_;
    std::string line_;
    bool ended_ = false;
};

// While a line has stayed within the first row of a fresh screen: the row shows its characters
// and blanks after them, the cursor stands behind it, or at the start of row 2 once it ended.
void check_echo(const console::screen_model& screen, std::string_view characters, bool ended) {
    for (int column = 1; column <= console::screen_columns; ++column) {
        const auto index = static_cast<std::size_t>(column - 1);
        const std::uint8_t shown = screen.at(column, 1).character;
        const auto expected =
            index < characters.size() ? static_cast<std::uint8_t>(characters[index]) : ' ';
        if (shown != expected) {
            fuzzing::fail("the echo on the screen differs from the line");
        }
    }
    const int column = ended ? 1 : static_cast<int>(characters.size()) + 1;
    const int row = ended ? 2 : 1;
    if (screen.cursor_column() != column || screen.cursor_row() != row) {
        fuzzing::fail("the cursor is not behind the echoed line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    console::line_editor editor;
    console::screen_model screen;
    literal_line_entry model;  // starts as a fresh line with no line before it
    editor.begin_line();
    bool within_one_row = true;
    for (std::size_t i = 0; i < size; ++i) {
        const key typed = key_of(data[i]);
        const bool ended = editor.accept(typed, screen);
        if (model.accept(typed) != ended) {
            fuzzing::fail("the editor and the model disagree on whether the line ended");
        }
        const std::string expected = model.line();
        if (editor.line() != expected) {
            fuzzing::fail("the editor's line differs from the model's");
        }
        within_one_row = within_one_row && model.characters() < console::screen_columns;
        if (within_one_row) {
            check_echo(screen, std::string_view(expected).substr(0, model.characters()), ended);
        }
        if (ended) {
            editor.begin_line();
            model.begin_line();
            screen = console::screen_model();
            within_one_row = true;
        }
    }
    return 0;
}
