#include "fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>

#include "stop/program_stop.hpp"

namespace fuzzing {

void scripted_port::type(std::string_view bytes) {
    for (const char byte : bytes) {
        if (byte == '\n') {
            keys_.push_back(console::key{console::key_kind::enter});
        } else {
            keys_.push_back(
                console::key{console::key_kind::character, static_cast<std::uint8_t>(byte)});
        }
    }
}

void scripted_port::type_characters(std::string_view bytes) {
    for (const char byte : bytes) {
        keys_.push_back(
            console::key{console::key_kind::character, static_cast<std::uint8_t>(byte)});
    }
}

console::key scripted_port::read_key() {
    if (keys_.empty()) {
        fail("the program waited for a key the script does not have");
    }
    const console::key next = keys_.front();
    keys_.pop_front();
    return next;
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
