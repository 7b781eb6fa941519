#pragma once
// What the terminal back end asks of the terminfo database, kept apart because <term.h> defines
// a macro for every capability name.

#include <string>
#include <vector>

#include "console/key_decoder.hpp"

namespace console::terminfo {

enum class type_check {
    usable,
    unknown,                // terminfo has no entry for the type
    no_database,            // no terminfo database at all
    cannot_address_cursor,  // the entry has no cursor addressing (cup), as for dumb
};

// Looks the type up without touching the terminal; `descriptor` is the terminal it would run on.
type_check check_type(const std::string& name, int descriptor);

// The key sequences the current terminal's entry defines (valid once curses has started): the
// keypad Enter and Backspace keep their meaning, every other key gives nothing.
std::vector<defined_key> defined_keys();

}  // namespace console::terminfo
