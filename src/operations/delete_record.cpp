#include <cstdint>
#include <string>

#include "console/console.hpp"
#include "operations/changed_elsewhere.hpp"
#include "operations/listing_pages.hpp"
#include "operations/operations.hpp"
#include "operations/wait_for_enter.hpp"
#include "records/file_port.hpp"
#include "records/record_file.hpp"
#include "text/cp866.hpp"

namespace operations {

using namespace text::literals;

// The file is held only to list it and to check and change it, never while the operator
// answers: the record at the number and the ones shown before it must still be as shown when
// the change is made.
void delete_record() {
    listing_pages pages;
    list_rows(records::lock_kind::shared, pages);
    records::close_file();
    const std::int32_t number = pages.ask_number("какой номер удалить?"_cp866);

    // A number outside 1 .. count names no record: the file stays as it is.
    if (number >= 1 && number <= pages.count()) {
        records::open_existing(records::lock_kind::exclusive);
        if (!records::remove_listed_record(std::int64_t{number} - 1, pages.shown())) {
            if (pages.paged()) {
                console::clear_row(25);  // the numbers line
            }
            report_changed_elsewhere();
        }
        records::close_file();
    } else if (pages.paged()) {
        report_no_record(number);
    }
    wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations
