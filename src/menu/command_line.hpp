#pragma once
// The program's command line: --help (-h) and --version (-V) are answered on standard output,
// anything else is refused, and only a bare "registratura" goes on to the terminal.

#include <sysexits.h>

#include <span>
#include <string>
#include <string_view>

namespace menu {

// The exit code of a wrong command line (64).
inline constexpr int exit_usage = EX_USAGE;

enum class command_action { run_program, show_help, show_version, refuse };

struct command_request {
    command_action action = command_action::run_program;
    std::string fault;  // for refuse: the one line that says what is wrong
};

// What the words after the program's name ask for.
command_request read_command_line(std::span<const std::string_view> arguments);

// Carries out a request for help or the version, or refuses a wrong command line, and ends the
// program without touching the terminal. Returns only when the program is to start.
void answer_command_line(int argc, char** argv);

}  // namespace menu
