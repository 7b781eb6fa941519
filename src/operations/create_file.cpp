/*
 * Fills a new file with patients typed one after another. create_file makes the file, asks how
 * many patients there are, then for each one has ask_patient fill a table slot and appends that
 * slot to the file. The file stays open from create_empty to close_file, through all the typing.
 * ask_patient is also used when a single patient is added.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "operations/answers.hpp"
#include "operations/operations.hpp"
#include "operations/wait_for_enter.hpp"
#include "records/patient_record.hpp"
#include "records/patient_table.hpp"
#include "records/record_file.hpp"
#include "text/cp866.hpp"

namespace operations {
namespace {

using namespace text::literals;

// "<question>    3-го    больного"
void ask(std::string_view question, std::int64_t number) {
    console::write_text(question);
    console::write_text("    ");
    console::write_number(number);
    console::write_text("-го"_cp866);
    console::write_text("    ");
    console::write_text("больного"_cp866);
    console::end_line();
}

}  // namespace

// Each answer goes straight into the caller's slot, and nothing is written to the file here; the
// caller appends the slot once all four fields are set.
void ask_patient(std::int64_t number, records::patient_record& slot) {
    ask("укажите Ф.И.О."_cp866, number);
    records::set_full_name(slot, read_text_answer(records::full_name_max));
    ask("укажите год рождения"_cp866, number);
    records::set_birth_year(slot, static_cast<std::int16_t>(read_number_answer()));
    ask("укажите участок"_cp866, number);
    records::set_district(slot, static_cast<std::int8_t>(read_number_answer()));
    ask("укажите диагноз"_cp866, number);
    records::set_diagnosis(slot, read_text_answer(records::diagnosis_max));
}

void create_file() {
    console::clear_screen();
    // Comes before the count is asked, so the new file is already there whatever the answer.
    records::create_empty();
    console::write_text("укажите количество больных"_cp866);
    console::end_line();
    const std::int32_t count = read_number_answer();
    console::end_line();
    // A count of 0 or less skips the loop, and the file is closed with no record appended.
    for (std::int32_t number = 1; number > 0 && number <= count; ++number) {
        records::patient_record& slot = records::working_table().slot(number);
        ask_patient(number, slot);
        console::end_line();
        // On the disk, as one change, before the next question: a power cut leaves the patients
        // typed so far, each whole, never a record with parts of it missing.
        records::append_record(slot);
    }
    records::close_file();
    console::end_line();
    wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations
