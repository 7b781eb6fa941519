#pragma once
// What the fuzz targets share: a console port fed from a key script, and a guard that turns an
// unexpected end of the program into a crash libFuzzer records.

#include <deque>
#include <string_view>

#include "console/key.hpp"
#include "console/terminal_port.hpp"

namespace fuzzing {

class scripted_port final : public console::terminal_port {
  public:
    // Every byte a typed character (line entry ignores those below 0x20), '\n' Enter.
    void type(std::string_view bytes);
    // Every byte a typed character, '\n' included (line entry ignores it like any byte below 0x20).
    void type_characters(std::string_view bytes);
    void press(console::key typed) { keys_.push_back(typed); }
    bool keys_left() const noexcept { return !keys_.empty(); }

    void paint(const console::screen_model&) override {}
    // Aborts when the script has run out: the program waited for more input than was meant.
    console::key read_key() override;
    void discard_pending_keys() override { keys_.clear(); }

  private:
    std::deque<console::key> keys_;
};

// A run-time error stop or any other exit of the program goes through the stop module's
// cleanup, which then aborts, so libFuzzer saves the input instead of the process ending
// quietly with an exit code.
void treat_program_stop_as_crash();

// Prints `what` and aborts.
[[noreturn]] void fail(const char* what);

}  // namespace fuzzing
