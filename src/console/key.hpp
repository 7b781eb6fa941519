#pragma once
// A key as the line entry sees it, after the terminal back end has decoded what was typed.

#include <cstdint>

namespace console {

enum class key_kind : std::uint8_t {
    character,    // a code page 866 byte of 32 to 255
    enter,        // CR, LF or keypad Enter
    erase_char,   // Backspace or Ctrl-S
    erase_line,   // Ctrl-A
    escape,       // Esc: erases the line like Ctrl-A, and gives up a wait for the file
    recall_char,  // Ctrl-D
    recall_rest,  // Ctrl-F
    ctrl_break,   // Ctrl-C, SIGINT or SIGTERM
    hangup,       // the terminal is gone
    page_up,      // PgUp: the keys from here to find only move a listing; line entry ignores them
    page_down,    // PgDn
    line_up,      // Up
    line_down,    // Down
    first_page,   // Home
    last_page,    // End
    find,         // F3
    ignored,      // any other key, or an event the line entry has no use for
};

struct key {
    key_kind kind = key_kind::ignored;
    std::uint8_t byte = 0;  // the character, for key_kind::character

    friend bool operator==(const key&, const key&) = default;
};

}  // namespace console
