#pragma once
// A terminal for in-process tests: keys come from a script, paints are counted, and the screen
// model can be read back as UTF-8.

#include <stdexcept>
#include <string>
#include <string_view>

#include "console/key.hpp"
#include "console/screen_model.hpp"
#include "console/scripted_port.hpp"
#include "console/terminal_port.hpp"

namespace testing_support {

// Thrown by read_key when the script has no keys left, so a test that waits for more input
// than it scripted fails instead of hanging.
struct script_exhausted : std::runtime_error {
    script_exhausted() : std::runtime_error("the key script ran out") {}
};

class scripted_terminal final : public console::scripted_port {
  public:
    // Attaches the console to this terminal with a fresh screen and input line.
    scripted_terminal();

    // Typed text in UTF-8: '\n' is Enter, every other character its code page 866 byte.
    void type(std::string_view utf8);

  private:
    console::attachment attached_;
};

// A code page 866 string from UTF-8, and back.
std::string cp866_from_utf8(std::string_view utf8);
std::string utf8_from_cp866(std::string_view cp866);

// Row `row` (1-based) of the screen as UTF-8, trailing blanks kept.
std::string screen_row(const console::screen_model& screen, int row);

// Row `row` of the console's current screen with trailing blanks removed.
std::string shown_row(int row);

}  // namespace testing_support
