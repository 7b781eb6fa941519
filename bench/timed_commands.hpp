#pragma once
// The limits the program is measured against: ordinary commands (cat, sort, dd, ...) run as
// whole processes, one after the other, timed from the first start to the last end.

#include <optional>
#include <string>
#include <vector>

namespace bench {

// One command: the program (looked up in PATH) and its arguments.
using command = std::vector<std::string>;

// Runs the commands in order with LC_ALL=C, standard input and output on /dev/null and standard
// error inherited. Returns the seconds they took together, or nullopt with `error` set when one
// cannot start or does not exit with 0 (the later ones are then not run).
std::optional<double> time_commands(const std::vector<command>& commands, std::string& error);

}  // namespace bench
