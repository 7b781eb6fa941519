/*
 * Reads one value, then drops the rest of the typed line so that leftovers cannot answer the next
 * question.
 */
#include "operations/answers.hpp"

#include "console/console.hpp"

namespace operations {

std::int32_t read_number_answer(stop::source_place where) {
    // Passing `where` on makes an error point to the question's own line, not this one.
    const std::int32_t value = console::read_number(where);
    console::skip_line();
    return value;
}

std::string read_text_answer(std::size_t maximum) {
    std::string text = console::read_text(maximum);
    console::skip_line();
    return text;
}

}  // namespace operations
