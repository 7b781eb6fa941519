#pragma once
// Line entry: how typed keys fill the input line, echoed onto the screen model.
//
// The buffer survives from one line to the next, which is what recall works on: Ctrl-D and
// Ctrl-F bring back, at each place, the character typed there in this line (even if erased since)
// or else the previous line's character, up to the furthest place either line reached and never
// across a control character such as the previous line's line end.

#include <array>
#include <cstdint>
#include <string_view>

#include "console/key.hpp"
#include "console/screen_model.hpp"

namespace console {

class line_editor {
  public:
    static constexpr int max_length = 126;

    // Starts a new, empty line; the buffer's bytes stay for recall.
    void begin_line() noexcept;

    // Acts on one key, echoing onto `screen`. Returns true once Enter has ended the line.
    bool accept(key typed, screen_model& screen) noexcept;

    // Ends the line as Enter does, writing nothing: for a line typed on the bottom row, where
    // the line end would scroll the screen.
    void end_without_echo() noexcept;

    // The characters of the line; once it has ended, followed by its line end (CR LF).
    std::string_view line() const noexcept;

  private:
    void store(std::uint8_t character, screen_model& screen) noexcept;
    void erase_last(screen_model& screen) noexcept;
    bool recall_one(screen_model& screen) noexcept;

    std::array<std::uint8_t, max_length + 2> buffer_{};
    int length_ = 0;
    int reached_this_line_ = 0;
    int reached_previous_line_ = 0;
    bool ended_ = false;
};

}  // namespace console
