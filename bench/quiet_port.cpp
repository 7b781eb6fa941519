#include "quiet_port.hpp"

#include <cstdio>
#include <optional>

#include "console/terminal.hpp"
#include "console/terminal_port.hpp"

namespace bench {
namespace {

enum class attached_port { none, terminal, quiet };
enum class terminal_state { not_started, started, unavailable };

attached_port attached = attached_port::none;
std::optional<console::attachment> quiet_attachment;
terminal_state terminal = terminal_state::not_started;

console::key end_of_script() {
    // A benchmark that waits for more than it scripted would hang; end it visibly instead.
    std::fputs("registratura_bench: the key script ran out\n", stderr);
    return console::key{console::key_kind::hangup};
}

}  // namespace

console::scripted_port& attach_quiet_port() {
    static console::scripted_port port(end_of_script);
    port.discard_pending_keys();
    quiet_attachment.reset();
    quiet_attachment.emplace(console::attach(port));
    attached = attached_port::quiet;
    return port;
}

void detach_quiet_port() {
    quiet_attachment.reset();
}

bool attach_terminal() {
    // The terminal is started once: starting it a second time would open it twice. Once the
    // quiet port has been attached, the paint benchmarks that need the terminal are skipped.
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
