#pragma once
// The ncursesw back end: the one module that sets up and restores the real terminal.
//
// It talks to the controlling terminal (/dev/tty), never to standard input or output, so
// redirecting those changes nothing in the dialogue.

#include <string>

namespace console {

// Opens the controlling terminal, checks that it has at least 80 x 25 cells and a type terminfo
// knows that can address the cursor, installs the signal handling and starts the console on it.
// Otherwise it writes a message in Russian to standard error naming what is wrong and exits with
// code 1, leaving the terminal untouched.
void start_terminal();

// Refuses to start, as start_terminal does, before the terminal is touched: writes "registratura:
// " and `message_utf8` in the locale's encoding to standard error and exits with code 1.
[[noreturn]] void refuse_to_start(const std::string& message_utf8);

// Shows the last picture and gives the terminal back as it was found. Safe to call twice; the
// program's every exit calls it.
void restore_terminal() noexcept;

}  // namespace console
