/*
 * Writes patient records as CSV rows into a buffer the caller passes in. Each row is the number,
 * name, birth year, district and diagnosis, the order in which header names them; text first turns
 * a CP866 string into UTF-8 in the scratch buffer utf8_, then quotes it into the output. Row
 * numbers are not remembered between calls, so a caller that writes in batches must move
 * first_number on itself.
 */
#include "exchange/csv_export.hpp"

#include <csv.h>

#include <array>
#include <charconv>
#include <cstddef>

#include "exchange/csv_columns.hpp"
#include "exchange/text_codec.hpp"

namespace exchange {
namespace {

constexpr std::string_view row_end = "\r\n";
constexpr std::size_t longest_number = 24;  // digits and sign of any 64-bit value, and a comma

void number(std::int64_t value, byte_buffer& out) {
    char* at = out.room(longest_number);
    const std::to_chars_result written = std::to_chars(at, at + longest_number, value);
    out.keep(static_cast<std::size_t>(written.ptr - at));
}

}  // namespace

void csv_writer::header(byte_buffer& out) {
    for (std::size_t column = 0; column < column_names.size(); ++column) {
        if (column > 0) {
            out.append({&separator_, 1});
        }
        out.append(column_names[column]);  // no name needs quoting
    }
    out.append(row_end);
}

void csv_writer::text(std::string_view cp866, byte_buffer& out) {
    utf8_.clear();
    // Three bytes are the most that UTF-8 needs for a character of CP866. room gives the space,
    // and keep then takes only the bytes written.
    utf8_.keep(write_as_utf8(cp866, utf8_.room(cp866.size() * 3 + 1)));
    const std::string_view utf8 = utf8_.view();
    // Quoted, every quote doubled: at most twice the text and the two quotes around it.
    const std::size_t most = utf8.size() * 2 + 2;
    // For a"b, 3 bytes long, most is 8 and the 6 bytes "a""b" are kept.
    out.keep(csv_write(out.room(most), most, utf8.data(), utf8.size()));
}

void csv_writer::rows(std::span<const records::patient_record> records, std::uint64_t first_number,
                      byte_buffer& out) {
    std::uint64_t row_number = first_number;
    for (const records::patient_record& record : records) {
        number(static_cast<std::int64_t>(row_number++), out);
        *out.room(1) = separator_;
        out.keep(1);
        text(records::full_name(record), out);
        *out.room(1) = separator_;
        out.keep(1);
        number(records::birth_year(record), out);
        *out.room(1) = separator_;
        out.keep(1);
        number(records::district(record), out);
        *out.room(1) = separator_;
        out.keep(1);
        text(records::diagnosis(record), out);
        out.append(row_end);
    }
}

}  // namespace exchange
