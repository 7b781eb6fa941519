/*
 * Runs console keys from a script and sends a failed check, a script that runs out and a stop of
 * the program all to fail, whose abort ends the run.
 */
#include "fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>

#include "stop/program_stop.hpp"

namespace fuzzing {

console::scripted_port& scripted_port() {
    static console::scripted_port port(
        []() -> console::key { fail("the program waited for a key the script does not have"); });
    return port;
}

void type_characters(console::scripted_port& port, std::string_view bytes) {
    for (const char byte : bytes) {
        // Without the cast, a byte such as 0xE0 would be negative where char is signed.
        port.press(console::key{console::key_kind::character, static_cast<std::uint8_t>(byte)});
    }
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void treat_program_stop_as_crash() {
    stop::set_cleanup([]() noexcept {
        fail("the program stopped (run-time error stop or exit) during an input");
    });
}

}  // namespace fuzzing
