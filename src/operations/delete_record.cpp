#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/console.hpp"
#include "console/cp866.hpp"
#include "operations/wait_for_enter.hpp"
#include "operations/answers.hpp"
#include "operations/operations.hpp"
#include "records/file_port.hpp"
#include "records/patient_table.hpp"
#include "records/record_file.hpp"

namespace operations {
namespace {

using namespace console::literals;

// Moves records first .. count - 1 (0-based positions) one place towards the front, a window of
// them at a time, nearest first, so a deletion cut off part way leaves at most one window's
// records doubled and none lost. Leaves the position just behind the last one moved.
void move_up_behind(std::int64_t first, std::int64_t count) {
    auto& table = records::working_table();
    for (std::int64_t position = first; position < count;) {
        const auto window = table.run(static_cast<std::size_t>(
            std::min<std::int64_t>(count - position, records::patient_table::window_records)));
        records::seek_record(position);
        records::read_records(window);
        records::seek_record(position - 1);
        records::write_records(window);
        position += static_cast<std::int64_t>(window.size());
    }
}

}  // namespace

void delete_record() {
    const std::int64_t count = list_rows(records::lock_kind::exclusive);
    console::end_line();
    console::set_text_color(console::light_cyan);
    console::write_text("какой номер удалить?"_cp866);
    console::end_line();
    const std::int32_t number = read_number_answer();

    // A number outside 1 .. count names no record: the file stays as it is.
    if (number >= 1 && number <= count) {
        const std::int64_t removed = std::int64_t{number} - 1;
        records::seek_record(removed);
        move_up_behind(removed + 1, count);
        records::truncate_here();
    }
    records::close_file();
    wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations
