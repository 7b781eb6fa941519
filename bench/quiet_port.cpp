#include "quiet_port.hpp"

#include <cstdio>

#include "console/terminal.hpp"

namespace bench {
namespace {

enum class attached_port { none, terminal, quiet };
enum class terminal_state { not_started, started, unavailable };

attached_port attached = attached_port::none;
terminal_state terminal = terminal_state::not_started;

}  // namespace

void quiet_port::type(std::string_view cp866) {
    for (const char byte : cp866) {
        if (byte == '\n') {
            press_enter();
        } else {
            keys_.push_back(
                console::key{console::key_kind::character, static_cast<std::uint8_t>(byte)});
        }
    }
}

void quiet_port::press_enter() {
    keys_.push_back(console::key{console::key_kind::enter});
}

console::key quiet_port::read_key() {
    if (keys_.empty()) {
        // A benchmark that waits for more than it scripted would hang; end it visibly instead.
        std::fputs("registratura_bench: the key script ran out\n", stderr);
        return console::key{console::key_kind::hangup};
    }
    const console::key next = keys_.front();
    keys_.pop_front();
    return next;
}

quiet_port& attach_quiet_port() {
    static quiet_port port;
    port.discard_pending_keys();
    console::attach(port);
    attached = attached_port::quiet;
    return port;
}

bool attach_terminal() {
    // The console offers no way to hand it back to the terminal once another port has been
    // attached, and starting the terminal a second time would open it twice.
    if (attached == attached_port::terminal) {
        return true;
    }
    if (terminal != terminal_state::not_started) {
        return false;
    }
    console::start_terminal();
    terminal = terminal_state::started;
    attached = attached_port::terminal;
    return true;
}

void forgo_terminal() {
    terminal = terminal_state::unavailable;
}

}  // namespace bench
