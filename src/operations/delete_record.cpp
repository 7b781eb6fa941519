#include <cstdint>

#include "console/console.hpp"
#include "operations/answers.hpp"
#include "operations/changed_elsewhere.hpp"
#include "operations/operations.hpp"
#include "operations/wait_for_enter.hpp"
#include "records/file_port.hpp"
#include "records/record_file.hpp"
#include "text/cp866.hpp"

namespace operations {

using namespace text::literals;

// The file is held only to list it and to check and change it, never while the operator
// answers: the records up to the listing's end must still be as shown when the change is made.
void delete_record() {
    const std::int64_t count = list_rows(records::lock_kind::shared);
    const records::listed_records listed{count, records::records_checksum(count)};
    records::close_file();
    console::end_line();
    console::set_text_color(console::light_cyan);
    console::write_text("какой номер удалить?"_cp866);
    console::end_line();
    const std::int32_t number = read_number_answer();

    // A number outside 1 .. count names no record: the file stays as it is.
    if (number >= 1 && number <= count) {
        records::open_existing(records::lock_kind::exclusive);
        if (!records::remove_listed_record(std::int64_t{number} - 1, listed)) {
            report_changed_elsewhere();
        }
        records::close_file();
    }
    wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations
