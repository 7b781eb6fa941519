#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "operations/answers.hpp"
#include "operations/changed_elsewhere.hpp"
#include "operations/listing_pages.hpp"
#include "operations/operations.hpp"
#include "operations/wait_for_enter.hpp"
#include "records/file_port.hpp"
#include "records/patient_record.hpp"
#include "records/patient_table.hpp"
#include "records/record_file.hpp"
#include "stop/program_stop.hpp"
#include "text/cp866.hpp"

namespace operations {
namespace {

using namespace text::literals;

// Longest line the new name or diagnosis is read from, before it is cut to its field.
constexpr std::size_t longest_text_answer = 255;

// The field screen's free row under its title, and the row the field is typed on.
constexpr int patient_row = 3;
constexpr int field_answer_row = 14;

enum field : std::int16_t {
    name_field = 1,
    year_field = 2,
    district_field = 3,
    diagnosis_field = 4
};

void show_field_menu() {
    console::clear_screen();
    console::write_text("Что хотите изменить?"_cp866);
    console::end_line();
    console::end_line();
    console::set_text_color(console::yellow);
    constexpr std::array<std::string_view, 4> lines{
        "1 - Ф.И.О."_cp866,
        "2 - дату рождения"_cp866,
        "3 - участок"_cp866,
        "4 - диагноз"_cp866,
    };
    int row = 7;
    for (const std::string_view line : lines) {
        console::go_to(45, row);
        console::write_text(line);
        console::end_line();
        row += 2;
    }
}

// Asks for the new value of `chosen` and stores it into `record`, the other fields unchanged.
void change_field(std::int16_t chosen, records::patient_record& record) {
    switch (chosen) {
        case name_field:
            console::write_text("укажите Ф.И.О."_cp866);
            console::end_line();
            records::set_full_name(record, read_text_answer(longest_text_answer));
            break;
        case year_field:
            console::write_text("укажите год рождения"_cp866);
            console::end_line();
            records::set_birth_year(record, static_cast<std::int16_t>(read_number_answer()));
            break;
        case district_field:
            console::write_text("укажите участок"_cp866);
            console::end_line();
            records::set_district(record, static_cast<std::int8_t>(read_number_answer()));
            break;
        case diagnosis_field:
            console::write_text("укажите диагноз"_cp866);
            console::end_line();
            records::set_diagnosis(record, read_text_answer(longest_text_answer));
            break;
        default:
            break;
    }
}

}  // namespace

namespace {

// The record at `position` as it is now, or nothing where the file has no record there.
std::optional<records::patient_record> record_at(std::int64_t position) {
    if (position < 0 || position >= records::record_count()) {
        return std::nullopt;
    }
    records::seek_record(position);
    return records::read_record();
}

// Names the patient being changed on the free row under the title, for a register longer
// than the screen, whose listing the field screen no longer shows: "запись N: full name", or
// that no record has that number.
void name_the_patient(std::int32_t number, const std::optional<records::patient_record>& record) {
    console::set_text_color(console::light_cyan);
    console::go_to(1, patient_row);
    if (record) {
        console::write_text("запись "_cp866);
        console::write_number(number);
        console::write_text(": ");
        console::write_stored_text(records::full_name(*record));
    } else {
        write_no_record(number);
    }
}

}  // namespace

// The file is held only to read the record named and to check and write it, never while the
// operator answers: the record at the number and the ones shown before it must be as shown
// when the number is answered, and the record must still hold those bytes when it is written.
void edit_record() {
    listing_pages pages;
    list_rows(records::lock_kind::shared, pages);
    records::close_file();
    const std::int32_t number = pages.ask_number("какой номер хотите изменить?"_cp866);
    const std::int64_t position = std::int64_t{number} - 1;
    records::open_existing(records::lock_kind::shared);
    const std::optional<records::patient_record> answered = record_at(position);
    const bool as_shown = !answered || records::still_as_listed(position, pages.shown());
    records::close_file();
    if (!as_shown) {
        if (pages.paged()) {
            console::clear_row(25);  // the numbers line
        }
        report_changed_elsewhere();
        wait_for_enter("нажмите enter"_cp866);
        return;
    }
    console::end_line();

    show_field_menu();
    if (pages.paged()) {
        name_the_patient(number, answered);
        console::go_to(1, field_answer_row);
    }
    console::set_text_color(console::light_cyan);
    const auto chosen = static_cast<std::int16_t>(read_number_answer());

    if (chosen >= name_field && chosen <= diagnosis_field) {
        if (!answered) {
            // No record at that number (0 or less, or past the last): nothing to read there.
            stop::run_time_error(stop::code_read_past_end);
        }
        records::patient_record& slot = records::working_table().slot(number);
        slot = *answered;
        change_field(chosen, slot);
        records::open_existing(records::lock_kind::exclusive);
        if (record_at(position) == answered) {
            records::change_record(position, slot);
        } else {
            report_changed_elsewhere();
        }
        records::close_file();
    }
    wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations
