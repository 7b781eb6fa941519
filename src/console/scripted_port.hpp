#pragma once
// A terminal port that plays a script of keys and shows nothing: how tests, benchmarks and fuzz
// targets drive the console, and so every operation, without a terminal.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

#include "console/key.hpp"
#include "console/screen_model.hpp"
#include "console/terminal_port.hpp"

namespace console {

class scripted_port : public terminal_port {
  public:
    // What read_key does once the script has run out: give a key (a hangup ends the program as
    // a lost terminal would), or throw, or abort.
    using exhausted_handler = key (*)();

    explicit scripted_port(exhausted_handler when_exhausted) noexcept
        : when_exhausted_(when_exhausted) {}

    // Code page 866 bytes typed one by one; '\n' is Enter.
    void type(std::string_view cp866);
    void press(key typed) { keys_.push_back(typed); }
    void press(key_kind kind, int times = 1);

    bool keys_left() const noexcept { return !keys_.empty(); }
    int paints() const noexcept { return paints_; }

    void paint(const screen_model&) override { ++paints_; }
    key read_key() override;
    // The next scripted key; once the script has run out, nothing after `limit` or a wake,
    // whichever comes first.
    std::optional<key> read_key_within(std::chrono::milliseconds limit) override;
    void wake() noexcept override;
    void discard_pending_keys() override { keys_.clear(); }

  private:
    exhausted_handler when_exhausted_;
    std::mutex wake_mutex_;
    std::condition_variable woken_;
    bool wake_pending_ = false;
    std::deque<key> keys_;
    int paints_ = 0;
};

}  // namespace console
