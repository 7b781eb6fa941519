#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/console.hpp"
#include "console/cp866.hpp"
#include "menu/wait_for_enter.hpp"
#include "operations/answers.hpp"
#include "operations/operations.hpp"
#include "records/file_port.hpp"
#include "records/patient_table.hpp"
#include "records/record_file.hpp"

namespace operations {

using namespace console::literals;

void delete_record() {
    const std::int64_t count = list_rows(records::lock_kind::exclusive);
    console::end_line();
    console::set_text_color(console::light_cyan);
    console::write_text("какой номер удалить?"_cp866);
    console::end_line();
    const std::int32_t number = read_number_answer();

    // A number outside 1 .. count names no record: the file stays as it is.
    if (number >= 1 && number <= count) {
        records::remove_record(std::int64_t{number} - 1);
    }
    records::close_file();
    menu::wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations
