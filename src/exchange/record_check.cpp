/*
 * Looks through patient records for oddities in the two text fields and hands each finding to a
 * callback as a line of text. Blocks of records go through check() in file order, and check_tail()
 * follows once the last block is done. The running record count ties the calls together: it
 * numbers the findings across blocks and gives the partial record at the end its number.
 */
#include "exchange/record_check.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>

namespace exchange {
namespace {

bool is_control(unsigned char byte) noexcept {
    // The parameter is unsigned so that bytes from 0x80 up, Cyrillic letters among them, do not
    // turn negative and pass for control bytes.
    return byte < 0x20 || byte == 0x7F;
}

std::string hex_byte(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

}  // namespace

record_check::record_check(bool strict, finding_report report)
    : strict_(strict), report_(std::move(report)) {}

void record_check::check(std::span<const records::patient_record> records) {
    for (const records::patient_record& record : records) {
        const std::uint64_t number = ++checked_;
        check_text(number, "Ф.И.О.", record, records::full_name_offset, records::full_name_max,
                   records::full_name(record));
        check_text(number, "диагноз", record, records::diagnosis_offset, records::diagnosis_max,
                   records::diagnosis(record));
    }
}

void record_check::check_tail(std::size_t tail_size) {
    if (tail_size > 0) {
        // The partial record comes after the whole ones: with 10 records checked it is reported as
        // record 11.
        report(checked_ + 1, "неполная запись в конце файла: " + std::to_string(tail_size) +
                                 " байт из " + std::to_string(records::record_size));
    }
}

// `text` is the field's text as the program reads it, its length cut to `maximum`.
void record_check::check_text(std::uint64_t number, std::string_view field_name,
                              const records::patient_record& record, std::size_t offset,
                              std::size_t maximum, std::string_view text) {
    // A field begins with its length byte, and the text follows at offset + 1.
    const std::size_t length_byte = record.bytes[offset];
    if (length_byte > maximum) {
        report(number, "длина текста «" + std::string(field_name) + "» " +
                           std::to_string(length_byte) + " больше " + std::to_string(maximum));
    }
    const auto first_control =
        std::find_if(text.begin(), text.end(), [](char byte) { return is_control(byte); });
    if (first_control != text.end()) {
        const auto controls =
            std::count_if(first_control, text.end(), [](char byte) { return is_control(byte); });
        // Places count from 1, so a control byte at the very start of the text is at place 1.
        report(number, "«" + std::string(field_name) + "»: управляющие байты (" +
                           std::to_string(controls) + "), первый " +
                           hex_byte(static_cast<unsigned char>(*first_control)) + " на месте " +
                           std::to_string(first_control - text.begin() + 1));
    }
    if (strict_) {
        // The + 1 steps over the length byte. With a maximum of 10 and a text of 4, the 6 bytes
        // after the text are examined. A text that fills the field leaves none, so an overlong
        // length byte brings no second finding here.
        const auto* beyond = record.bytes.data() + offset + 1 + text.size();
        const auto* field_end = record.bytes.data() + offset + 1 + maximum;
        const auto non_zero =
            std::count_if(beyond, field_end, [](std::uint8_t byte) { return byte != 0; });
        if (non_zero > 0) {
            report(number, "«" + std::string(field_name) + "»: ненулевые байты за длиной текста (" +
                               std::to_string(non_zero) + " из " +
                               std::to_string(field_end - beyond) + ")");
        }
    }
}

void record_check::report(std::uint64_t number, std::string_view what) {
    // Counts findings, not records: one record may add several.
    ++findings_;
    std::string line = "запись " + std::to_string(number) + ": ";
    line.append(what);
    report_(line);
}

}  // namespace exchange
