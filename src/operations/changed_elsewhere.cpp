/*
 * Writes short refusals to the screen in light cyan, leaving that colour set and the cursor after
 * the words.
 */
#include "operations/changed_elsewhere.hpp"

#include "console/console.hpp"
#include "text/cp866.hpp"

namespace operations {

using namespace text::literals;

void report_changed_elsewhere() {
    console::go_to(1, 25);
    console::set_text_color(console::light_cyan);
    console::write_text("файл bol изменён другим рабочим местом, повторите"_cp866);
}

void report_no_record(std::int32_t number) {
    // Whatever stood on the row goes first; report_changed_elsewhere leaves that to its callers.
    console::clear_row(25);
    console::go_to(1, 25);
    write_no_record(number);
}

void write_no_record(std::int32_t number) {
    console::set_text_color(console::light_cyan);
    console::write_text("записи с номером "_cp866);
    console::write_number(number);
    console::write_text(" нет"_cp866);
}

}  // namespace operations
