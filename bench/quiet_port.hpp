#pragma once
// A terminal port for benchmarks: painting costs nothing and keys come from a script, so a
// benchmark measures the program's own work and not a terminal's.

#include <deque>
#include <string_view>

#include "console/key.hpp"
#include "console/terminal_port.hpp"

namespace bench {

class quiet_port final : public console::terminal_port {
  public:
    // Typed text: every byte is a code page 866 character; '\n' is Enter.
    void type(std::string_view cp866);
    void press_enter();

    void paint(const console::screen_model&) override {}
    console::key read_key() override;
    void discard_pending_keys() override { keys_.clear(); }

  private:
    std::deque<console::key> keys_;
};

// Attaches the console to the one quiet port, with a fresh screen and input line, and returns it.
quiet_port& attach_quiet_port();

// Attaches the console to the real terminal (starting it the first time). False when the
// console can no longer be given back to it, because a quiet port has taken over since.
bool attach_terminal();

// Keeps attach_terminal from ever starting the terminal: there is no pseudo-terminal, and the
// controlling terminal is the user's own.
void forgo_terminal();

}  // namespace bench
