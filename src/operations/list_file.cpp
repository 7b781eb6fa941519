#include <algorithm>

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

std::int64_t list_rows(records::lock_kind kind) {
    console::clear_screen();
    records::open_existing(kind);
    console::set_text_color(console::light_green);
    console::write_text(header);
    console::end_line();
    const std::int64_t count = records::record_count();
    auto& table = records::working_table();
    for (std::int64_t done = 0; done < count;) {
        const auto window = table.run(static_cast<std::size_t>(
            std::min<std::int64_t>(count - done, records::patient_table::window_records)));
        records::read_records(window);
        for (const records::patient_record& record : window) {
            write_row(record);
        }
        done += static_cast<std::int64_t>(window.size());
    }
    return count;
}

void list_file() {
    list_rows(records::lock_kind::shared);
    records::close_file();
    menu::wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations
