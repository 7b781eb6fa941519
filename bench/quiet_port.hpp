#pragma once
// The console's port for benchmarks: painting costs nothing and keys come from a script, so a
// benchmark measures the program's own work and not a terminal's.

#include "console/scripted_port.hpp"

namespace bench {

// Attaches the console to the one quiet port, with a fresh screen and input line, and returns it.
console::scripted_port& attach_quiet_port();

// Gives the console back to the port it had before the quiet one. Called before the process
// ends, so the console is not restored while the exit tears down its state.
void detach_quiet_port();

// Attaches the console to the real terminal (starting it the first time). False when the
// console can no longer be given back to it, because a quiet port has taken over since.
bool attach_terminal();

// Keeps attach_terminal from ever starting the terminal: there is no pseudo-terminal, and the
// controlling terminal is the user's own.
void forgo_terminal();

}  // namespace bench
