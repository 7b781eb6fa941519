#pragma once
// What the fuzz targets share: a console port fed from a key script, and a guard that turns an
// unexpected end of the program into a crash libFuzzer records.

#include <string_view>

#include "console/scripted_port.hpp"

namespace fuzzing {

// A port fed from a key script that aborts when the program waits for a key the script does
// not have.
console::scripted_port& scripted_port();

// Every byte a typed character, '\n' included (line entry ignores those below 0x20).
void type_characters(console::scripted_port& port, std::string_view bytes);

// A run-time error stop or any other exit of the program goes through the stop module's
// cleanup, which then aborts, so libFuzzer saves the input instead of the process ending
// quietly with an exit code.
void treat_program_stop_as_crash();

// Prints `what` and aborts.
[[noreturn]] void fail(const char* what);

}  // namespace fuzzing
