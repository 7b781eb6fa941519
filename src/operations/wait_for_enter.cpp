/*
 * Puts colour and cursor in place before writing, as write_text takes neither, then blocks in
 * skip_line.
 */
#include "operations/wait_for_enter.hpp"

#include "console/console.hpp"

namespace operations {

void wait_for_enter(std::string_view text) {
    console::set_text_color(console::light_cyan);
    console::go_to(34, 23);
    console::write_text(text, 0);
    console::skip_line();
}

}  // namespace operations
