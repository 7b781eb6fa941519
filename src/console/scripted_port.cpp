/*
 * Feeds queued keys to the console in order and, once they run out, either calls the exhausted
 * handler or waits for a wake or a timeout.
 */
#include "console/scripted_port.hpp"

#include <cstdint>

namespace console {

void scripted_port::type(std::string_view cp866) {
    for (const char byte : cp866) {
        press(byte == '\n' ? key{key_kind::enter}
                           : key{key_kind::character, static_cast<std::uint8_t>(byte)});
    }
}

void scripted_port::press(key_kind kind, int times) {
    for (int i = 0; i < times; ++i) {
        keys_.push_back(key{kind});
    }
}

key scripted_port::read_key() {
    if (keys_.empty()) {
        return when_exhausted_();
    }
    const key next = keys_.front();
    keys_.pop_front();
    return next;
}

std::optional<key> scripted_port::read_key_within(std::chrono::milliseconds limit) {
    if (!keys_.empty()) {
        return read_key();
    }
    std::unique_lock guard(wake_mutex_);
    // The predicate lets a wake that came before the wait end it at once, and guards against
    // spurious wakeups.
    woken_.wait_for(guard, limit, [&] { return wake_pending_; });
    // Clearing the flag uses up the wake, so several earlier ones end only one wait.
    wake_pending_ = false;
    return std::nullopt;
}

void scripted_port::wake() noexcept {
    {
        const std::lock_guard guard(wake_mutex_);
        wake_pending_ = true;
    }
    woken_.notify_all();
}

}  // namespace console
