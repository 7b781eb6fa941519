#include <cstdint>

#include "console/console.hpp"
#include "operations/operations.hpp"
#include "operations/wait_for_enter.hpp"
#include "records/patient_record.hpp"
#include "records/patient_table.hpp"
#include "records/record_file.hpp"
#include "text/cp866.hpp"

namespace operations {

using namespace text::literals;

// The number asked about is the count when the addition began; the record goes behind the last
// one as the file is when it is written, whatever other desks added meanwhile.
void add_record() {
    console::clear_screen();
    records::open_existing(records::lock_kind::shared);
    const std::int64_t number = records::record_count() + 1;
    records::close_file();
    records::patient_record& slot = records::working_table().slot(number);
    ask_patient(number, slot);
    console::end_line();
    records::open_existing(records::lock_kind::exclusive);
    records::append_record(slot);
    records::close_file();
    wait_for_enter("нажмите ENTER"_cp866);
}

}  // namespace operations
