#pragma once
// Where the console meets a real terminal, or a script in tests: what the console needs from
// whatever shows its screen and delivers its keys.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "console/key.hpp"
#include "console/screen_model.hpp"

namespace console {

class terminal_port {
  public:
    virtual ~terminal_port() = default;

    // Makes the terminal show `screen`, cursor included.
    virtual void paint(const screen_model& screen) = 0;
    // Waits for the next key.
    virtual key read_key() = 0;
    // Waits at most `limit` for a key; nothing when none came (a signal or wake may end the wait
    // early).
    virtual std::optional<key> read_key_within(std::chrono::milliseconds limit) = 0;
    // Ends the read_key_within under way, or the next one, with nothing. Safe from any thread.
    virtual void wake() noexcept = 0;
    // Drops keys typed but not yet read.
    virtual void discard_pending_keys() = 0;
};

class attachment;

// Starts the console on `port` with a fresh screen model and an empty input line. The console
// stays on it while the returned attachment lives.
[[nodiscard]] attachment attach(terminal_port& port,
                                std::uint8_t normal_attribute = light_grey_on_black);

// When it goes, the console is back on the port it had before, with that port's screen and input
// line, and a Ctrl-Break or hang-up noted in between is forgotten.
class [[nodiscard]] attachment {
  public:
    attachment(attachment&& other) noexcept;
    attachment& operator=(attachment&&) = delete;
    ~attachment();

  private:
    struct saved_console;
    friend attachment attach(terminal_port&, std::uint8_t);
    explicit attachment(std::unique_ptr<saved_console> previous) noexcept;

    std::unique_ptr<saved_console> previous_;
};

// The screen as the program has written it so far.
const screen_model& current_screen() noexcept;

// Paints the screen now; the terminal's restore calls this so the last picture is shown.
void present();

// Notes a Ctrl-Break or a lost terminal; safe to call from a signal handler. The console acts
// at its next read or write.
void note_break() noexcept;
void note_hangup() noexcept;

}  // namespace console
