// Key streams into console::line_editor, checked against a model of line entry kept here: the
// line the editor holds must always be the model's, never longer than 126 characters before
// Enter, with CR LF stored after it. AddressSanitizer watches that recall never reads outside
// the buffer.
//
// Each input byte is one key: bytes of 0x20 and above are those characters; a control byte
// picks one of the other key kinds (or a control character typed as a character, which line
// entry must ignore).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/key.hpp"
#include "console/line_editor.hpp"
#include "console/screen_model.hpp"
#include "fuzz_support.hpp"

namespace {

using console::key;
using console::key_kind;

constexpr int longest_line = console::line_editor::max_length;

key key_of(std::uint8_t byte) {
    if (byte >= 0x20) {
        return key{key_kind::character, byte};
    }
    constexpr std::array<key_kind, 10> kinds{
        key_kind::enter,       key_kind::erase_char, key_kind::erase_line, key_kind::recall_char,
        key_kind::recall_rest, key_kind::ignored,    key_kind::ctrl_break, key_kind::hangup,
        key_kind::enter,       key_kind::character,
    };
    return key{kinds[byte % kinds.size()], byte};
}

// Line entry as the user sees it: a buffer that outlives each line, so that recall brings back,
// place by place, what this line or the previous one left there.
class line_model {
  public:
    void begin_line() {
        length_ = 0;
        reached_ = 0;
        ended_ = false;
    }

    // True once Enter has ended the line.
    bool accept(key typed) {
        switch (typed.kind) {
            case key_kind::character:
                if (typed.byte >= 0x20) {
                    store(typed.byte);
                }
                break;
            case key_kind::erase_char:
                length_ = std::max(0, length_ - 1);
                break;
            case key_kind::erase_line:
                length_ = 0;
                break;
            case key_kind::recall_char:
                recall();
                break;
            case key_kind::recall_rest:
                while (recall()) {
                }
                break;
            case key_kind::enter:
                places_[static_cast<std::size_t>(length_)] = '\r';
                places_[static_cast<std::size_t>(length_) + 1] = '\n';
                reached_before_ = std::max(reached_, length_ + 2);
                ended_ = true;
                return true;
            default:
                break;
        }
        return false;
    }

    std::string line() const {
        std::string text(places_.begin(), places_.begin() + length_);
        return ended_ ? text + "\r\n" : text;
    }

  private:
    void store(std::uint8_t character) {
        if (length_ < longest_line) {
            places_[static_cast<std::size_t>(length_++)] = static_cast<char>(character);
            reached_ = std::max(reached_, length_);
        }
    }

    bool recall() {
        if (length_ >= longest_line || length_ >= std::max(reached_, reached_before_)) {
            return false;
        }
        const auto character =
            static_cast<std::uint8_t>(places_[static_cast<std::size_t>(length_)]);
        if (character < 0x20) {
            return false;
        }
        store(character);
        return true;
    }

    std::array<char, longest_line + 2> places_{};
    int length_ = 0;
    int reached_ = 0;
    int reached_before_ = 0;
    bool ended_ = false;
};

void check_line(std::string_view line, bool ended) {
    const std::size_t characters = ended ? line.size() - 2 : line.size();
    if (ended && (line.size() < 2 || line.substr(line.size() - 2) != "\r\n")) {
        fuzzing::fail("an ended line does not end with CR LF");
    }
    if (characters > static_cast<std::size_t>(longest_line)) {
        fuzzing::fail("the line holds more than 126 characters");
    }
    const auto control =
        std::find_if(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(characters),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (control != line.begin() + static_cast<std::ptrdiff_t>(characters)) {
        fuzzing::fail("a control character was stored in the line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    console::line_editor editor;
    console::screen_model screen;
    line_model model;
    editor.begin_line();
    model.begin_line();
    for (std::size_t i = 0; i < size; ++i) {
        const key typed = key_of(data[i]);
        const bool ended = editor.accept(typed, screen);
        if (model.accept(typed) != ended) {
            fuzzing::fail("the editor and the model disagree on whether the line ended");
        }
        check_line(editor.line(), ended);
        if (editor.line() != model.line()) {
            fuzzing::fail("the editor's line differs from the model's");
        }
        if (ended) {
            editor.begin_line();
            model.begin_line();
        }
    }
    return 0;
}
