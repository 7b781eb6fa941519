#include <cstdint>

#include "console/console.hpp"
#include "console/cp866.hpp"
#include "operations/wait_for_enter.hpp"
#include "operations/operations.hpp"
#include "records/patient_record.hpp"
#include "records/patient_table.hpp"
#include "records/record_file.hpp"

namespace operations {

using namespace console::literals;

void add_record() {
    console::clear_screen();
    records::open_existing();
    const std::int64_t number = records::record_count() + 1;
    records::patient_record& slot = records::working_table().slot(number);
    ask_patient(number, slot);
    console::end_line();
    records::seek_record(number - 1);
    records::write_record(slot);
    records::close_file();
    wait_for_enter("нажмите ENTER"_cp866);
}

}  // namespace operations
