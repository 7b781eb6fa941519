/*
 * Asks terminfo whether a terminal type can be drawn on and which byte sequences its keys send.
 * The type check loads an entry and frees it again. The key list reads whichever entry is current,
 * so one must be loaded first, as newterm does.
 */
#include "console/terminfo.hpp"

#include <cstddef>
#include <string_view>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include "console/key.hpp"
#include "console/key_decoder.hpp"

namespace console::terminfo {
namespace {

bool is_present(const char* value) noexcept {
    // tigetstr gives null for a capability the terminal lacks and -1 for a name that is no string
    // capability.
    return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

key_kind meaning_of(std::string_view capability) noexcept {
    if (capability == "kent") {
        return key_kind::enter;
    }
    if (capability == "kbs") {
        return key_kind::erase_char;
    }
    if (const auto moving = listing_key_of(capability)) {
        return *moving;
    }
    // Such a key is still listed by defined_keys, with its sequence.
    return key_kind::ignored;
}

}  // namespace

type_check check_type(const std::string& name, int descriptor) {
    int error = 0;
    if (setupterm(name.c_str(), descriptor, &error) != OK) {
        return error == -1 ? type_check::no_database : type_check::unknown;
    }
    const bool addressable = is_present(tigetstr("cup"));
    // Only after tigetstr, which reads the entry freed here.
    del_curterm(cur_term);
    return addressable ? type_check::usable : type_check::cannot_address_cursor;
}

std::vector<defined_key> defined_keys() {
    std::vector<defined_key> keys;
    for (std::size_t i = 0; strnames[i] != nullptr; ++i) {
        const std::string_view capability = strnames[i];
        if (!capability.starts_with('k')) {
            continue;
        }
        const char* value = tigetstr(strnames[i]);
        if (is_present(value)) {
            keys.push_back(defined_key{value, meaning_of(capability)});
        }
    }
    return keys;
}

}  // namespace console::terminfo
