#include "console/console.hpp"
#include "console/cp866.hpp"
#include "menu/wait_for_enter.hpp"
#include "operations/operations.hpp"
#include "records/patient_table.hpp"
#include "records/record_file.hpp"

namespace operations {
namespace {

using namespace console::literals;

constexpr std::string_view header =
    "             Ф.И.О.                    год рождения    участок       диагноз"_cp866;
constexpr std::string_view gap = "    ";

// One record as a row of exactly 80 columns when its texts fit their widths, so the cursor
// wraps and the line end leaves an empty row under it.
void write_row(const records::patient_record& record) {
    console::set_text_color(console::yellow);
    console::write_stored_text(records::full_name(record), 32);
    console::write_text(gap);
    console::write_number(records::birth_year(record), 11);
    console::write_text(gap);
    console::write_number(records::district(record), 9);
    console::write_text(gap);
    console::write_stored_text(records::diagnosis(record), 12);
    console::write_text(gap);
    console::end_line();
}

}  // namespace

std::int32_t list_rows() {
    console::clear_screen();
    records::open_existing();
    console::set_text_color(console::light_green);
    console::write_text(header);
    console::end_line();
    const std::int32_t count = records::record_count();
    const auto slots = records::working_table().slots(1, count);
    records::read_records(slots);
    for (const records::patient_record& record : slots) {
        write_row(record);
    }
    return count;
}

void list_file() {
    list_rows();
    records::close_file();
    menu::wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations
