#include <algorithm>

#include "console/console.hpp"
#include "console/cp866.hpp"
#include "menu/wait_for_enter.hpp"
#include "operations/answers.hpp"
#include "operations/operations.hpp"
#include "records/patient_table.hpp"
#include "records/record_file.hpp"

namespace operations {
namespace {

using namespace console::literals;

// Records moved per read and write while closing the gap. Each block is copied before the next
// is read, nearest first, so a deletion cut off part way leaves at most one record doubled.
constexpr std::int32_t records_per_block = 1024;

// Moves records first .. count - 1 (0-based positions) one place towards the front; each lands
// in the slot of the number it gets. Leaves the position just behind the last one moved.
void move_up_behind(std::int32_t first, std::int32_t count) {
    for (std::int32_t position = first; position < count; position += records_per_block) {
        const std::int32_t run = std::min(records_per_block, count - position);
        const auto slots = records::working_table().slots(position, run);
        records::seek_record(position);
        records::read_records(slots);
        records::seek_record(position - 1);
        records::write_records(slots);
    }
}

}  // namespace

void delete_record() {
    const std::int32_t count = list_rows();
    console::end_line();
    console::set_text_color(console::light_cyan);
    console::write_text("какой номер удалить?"_cp866);
    console::end_line();
    const std::int32_t number = read_number_answer();

    // A number outside 1 .. count names no record: the file stays as it is.
    if (number >= 1 && number <= count) {
        const std::int32_t removed = number - 1;
        records::seek_record(removed);
        move_up_behind(removed + 1, count);
        records::truncate_here();
    }
    records::close_file();
    menu::wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations
