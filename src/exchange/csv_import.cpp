#include "exchange/csv_import.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "exchange/csv_columns.hpp"
#include "exchange/text_codec.hpp"
#include "records/patient_record.hpp"

namespace exchange {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Records are kept in runs that are never grown, so none is ever copied: small ones first, for
// a small input, then runs of 8192 records (1.2 MB).
constexpr std::size_t first_run_size = 64;
constexpr std::size_t largest_run_size = 8192;

constexpr std::int64_t year_least = -32768;
constexpr std::int64_t year_most = 32767;
constexpr std::int64_t district_least = -128;
constexpr std::int64_t district_most = 127;

bool ends_unquoted(char byte) noexcept {
    return byte == ',' || byte == '"' || byte == '\r' || byte == '\n';
}

std::string unicode_name(char32_t character) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(character));
    return name;
}

std::string text_fault_message(std::string_view column, const encoded_text& text,
                               std::size_t maximum) {
    std::string message(column);
    switch (text.fault) {
        case text_fault::invalid_utf8: {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", text.bad_byte);
            return message + ": неверная последовательность UTF-8 (байт " + byte + ")";
        }
        case text_fault::control_character:
            return message + ": управляющий знак " + unicode_name(text.character) +
                   " (в записи он пишется знаком «" +
                   utf8_of(exchanged_character(static_cast<std::uint8_t>(text.character))) + "»)";
        case text_fault::not_in_code_page:
            return message + ": знака «" + utf8_of(text.character) + "» (" +
                   unicode_name(text.character) + ") нет в кодовой странице 866";
        case text_fault::too_long:
            return message + " длиннее " + std::to_string(maximum) + " знаков (" +
                   std::to_string(text.characters) + ")";
        case text_fault::none:
            break;
    }
    return message;
}

enum class number_fault { none, missing, not_a_number, out_of_range };

// A whole number from `least` to `most`, possibly with blanks around it and a sign before it.
number_fault parse_number(std::string_view text, std::int64_t least, std::int64_t most,
                          std::int64_t& value) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return number_fault::missing;
    }
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (stop != end || error == std::errc::invalid_argument) {
        return number_fault::not_a_number;
    }
    if (error == std::errc::result_out_of_range || value < least || value > most) {
        return number_fault::out_of_range;
    }
    return number_fault::none;
}

std::string number_fault_message(std::string_view column, std::string_view text, number_fault fault,
                                 std::int64_t least, std::int64_t most) {
    std::string message(column);
    if (fault == number_fault::missing) {
        return message + " не указан";
    }
    message.append(" «").append(text).append("»");
    if (fault == number_fault::not_a_number) {
        return message + " — не целое число";
    }
    return message + " вне пределов от " + std::to_string(least) + " до " + std::to_string(most);
}

std::string column_count_message(std::size_t found, std::size_t wanted) {
    std::string message = "столбцов " + std::to_string(found) + ", а нужно ";
    if (wanted != 0) {
        return message + std::to_string(wanted);
    }
    message += "4 или 5:";
    for (std::size_t column = 0; column < column_names.size(); ++column) {
        message.append(column == 0 ? " " : ", ").append(column_names[column]);
    }
    return message + " (номер можно опустить)";
}

}  // namespace

csv_reader::csv_reader(std::string source_name, fault_report report)
    : source_name_(std::move(source_name)), report_(std::move(report)) {}

void csv_reader::feed(std::string_view bytes) {
    if (!byte_order_mark_checked_) {
        held_start_.append(bytes);
        if (held_start_.size() < byte_order_mark.size() &&
            byte_order_mark.starts_with(held_start_)) {
            return;  // the mark may still be coming
        }
        byte_order_mark_checked_ = true;
        const std::string start = std::exchange(held_start_, {});
        std::string_view rest = start;
        if (rest.starts_with(byte_order_mark)) {
            rest.remove_prefix(byte_order_mark.size());
        }
        parse(rest);
        return;
    }
    parse(bytes);
}

// RFC 4180, strictly: a field is quoted when it begins with a quote, and then holds anything,
// a quote written twice; it ends at its closing quote, which a comma or a line end must follow.
// An unquoted field holds no quote. A quoting fault costs the rest of its line.
void csv_reader::parse(std::string_view bytes) {
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        if (after_cr_ && *at != '\n') {
            after_cr_ = false;
        }
        switch (state_) {
            case parse_state::between_rows:
                if (*at == '\r' || *at == '\n') {
                    count_line_end(*at++);  // empty lines are passed over
                    break;
                }
                row_line_ = line_;
                state_ = parse_state::field_start;
                break;
            case parse_state::field_start:
                if (*at == '"') {
                    ++at;
                    state_ = parse_state::quoted;
                } else {
                    state_ = parse_state::unquoted;
                }
                break;
            case parse_state::unquoted: {
                const char* stop = at;
                while (stop < end && !ends_unquoted(*stop)) {
                    ++stop;
                }
                row_bytes_.append(at, stop);
                at = stop;
                if (at == end) {
                    break;
                }
                const char byte = *at++;
                if (byte == ',') {
                    end_field();
                } else if (byte == '"') {
                    quoting_fault("кавычка внутри поля без кавычек");
                } else {
                    end_row();
                    count_line_end(byte);
                }
                break;
            }
            case parse_state::quoted: {
                const char* stop = at;
                while (stop < end && *stop != '"' && *stop != '\r' && *stop != '\n') {
                    ++stop;
                }
                row_bytes_.append(at, stop);
                at = stop;
                if (at == end) {
                    break;
                }
                const char byte = *at++;
                if (byte == '"') {
                    state_ = parse_state::after_quote;
                } else {
                    row_bytes_.push_back(byte);  // a line end inside the field
                    count_line_end(byte);
                }
                break;
            }
            case parse_state::after_quote: {
                const char byte = *at;
                if (byte == '"') {
                    row_bytes_.push_back('"');
                    ++at;
                    state_ = parse_state::quoted;
                } else if (byte == ',') {
                    ++at;
                    end_field();
                } else if (byte == '\r' || byte == '\n') {
                    ++at;
                    end_row();
                    count_line_end(byte);
                } else {
                    quoting_fault("после закрывающей кавычки нужна запятая или конец строки");
                }
                break;
            }
            case parse_state::skipping_line:
                while (at < end && *at != '\r' && *at != '\n') {
                    ++at;
                }
                if (at < end) {
                    count_line_end(*at++);
                    state_ = parse_state::between_rows;
                }
                break;
        }
    }
}

// LF, CR LF and a lone CR each end one line.
void csv_reader::count_line_end(char byte) noexcept {
    if (byte == '\n' && after_cr_) {
        after_cr_ = false;
        return;
    }
    ++line_;
    after_cr_ = byte == '\r';
}

void csv_reader::end_field() {
    field_ends_.push_back(row_bytes_.size());
    state_ = parse_state::field_start;
}

void csv_reader::end_row() {
    field_ends_.push_back(row_bytes_.size());
    take_row();
    row_bytes_.clear();
    field_ends_.clear();
    state_ = parse_state::between_rows;
}

void csv_reader::quoting_fault(std::string_view what) {
    report(row_line_, what);
    row_bytes_.clear();
    field_ends_.clear();
    state_ = parse_state::skipping_line;
}

void csv_reader::finish() {
    if (finished_) {
        return;
    }
    if (!byte_order_mark_checked_) {
        byte_order_mark_checked_ = true;
        parse(std::exchange(held_start_, {}));
    }
    finished_ = true;
    switch (state_) {
        case parse_state::field_start:  // after a comma: an empty last field
        case parse_state::unquoted:
        case parse_state::after_quote:
            end_row();
            break;
        case parse_state::quoted:
            report(row_line_, "кавычка не закрыта до конца файла");
            break;
        case parse_state::between_rows:
        case parse_state::skipping_line:
            break;
    }
    if (faults_ != 0) {
        records_ = {};
    }
}

record_runs csv_reader::take_records() {
    if (!finished_ || faults_ != 0) {
        return {};
    }
    return std::exchange(records_, {});
}

std::string_view csv_reader::field(std::size_t column) const {
    const std::size_t begin = column == 0 ? 0 : field_ends_[column - 1];
    return std::string_view(row_bytes_).substr(begin, field_ends_[column] - begin);
}

bool csv_reader::is_header() const {
    const std::size_t count = field_ends_.size();
    if (count != columns_with_number && count != columns_without_number) {
        return false;
    }
    const std::size_t skipped = column_names.size() - count;
    for (std::size_t column = 0; column < count; ++column) {
        if (field(column) != column_names[column + skipped]) {
            return false;
        }
    }
    return true;
}

void csv_reader::take_row() {
    const bool first = rows_seen_++ == 0;
    const std::size_t count = field_ends_.size();
    if (first && is_header()) {
        columns_ = count;
        return;
    }
    if (columns_ == 0 && (count == columns_with_number || count == columns_without_number)) {
        columns_ = count;
    }
    if (count != columns_) {
        report(row_line_, column_count_message(count, columns_));
        return;
    }
    check_record(columns_ == columns_with_number ? 1 : 0);
}

void csv_reader::check_record(std::size_t first_column) {
    records::patient_record record;
    char text[records::full_name_max];

    const encoded_text name = encode_as_cp866(field(first_column), text, records::full_name_max);
    if (name.fault != text_fault::none) {
        report(row_line_, text_fault_message(column_names[1], name, records::full_name_max));
    } else {
        records::set_full_name(record, {text, name.characters});
    }

    std::int64_t year = 0;
    const std::string_view year_text = field(first_column + 1);
    const number_fault year_fault = parse_number(year_text, year_least, year_most, year);
    if (year_fault != number_fault::none) {
        report(row_line_,
               number_fault_message(column_names[2], year_text, year_fault, year_least, year_most));
    }
    records::set_birth_year(record, static_cast<std::int16_t>(year));

    std::int64_t district = 0;
    const std::string_view district_text = field(first_column + 2);
    const number_fault district_fault =
        parse_number(district_text, district_least, district_most, district);
    if (district_fault != number_fault::none) {
        report(row_line_, number_fault_message(column_names[3], district_text, district_fault,
                                               district_least, district_most));
    }
    records::set_district(record, static_cast<std::int8_t>(district));

    const encoded_text diagnosis =
        encode_as_cp866(field(first_column + 3), text, records::diagnosis_max);
    if (diagnosis.fault != text_fault::none) {
        report(row_line_, text_fault_message(column_names[4], diagnosis, records::diagnosis_max));
    } else {
        records::set_diagnosis(record, {text, diagnosis.characters});
    }

    if (faults_ == 0) {
        if (records_.empty() || records_.back().size() == records_.back().capacity()) {
            const std::size_t size =
                records_.empty() ? first_run_size
                                 : std::min(records_.back().capacity() * 2, largest_run_size);
            records_.emplace_back().reserve(size);
        }
        records_.back().push_back(record);
    }
}

void csv_reader::report(std::uint64_t line, std::string_view what) {
    ++faults_;
    if (faults_ == 1) {
        records_ = {};  // no longer wanted
    }
    std::string message = source_name_;
    message.append(":").append(std::to_string(line)).append(": ").append(what);
    report_(message);
}

}  // namespace exchange
