#include "exchange/csv_import.hpp"

#include <csv.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>
#include <utility>

#include "exchange/csv_columns.hpp"
#include "exchange/text_codec.hpp"

namespace exchange {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr unsigned char parser_options = CSV_STRICT | CSV_STRICT_FINI;
// libcsv grows its field buffer in steps of this size (128 bytes by default).
constexpr std::size_t parser_block_size = 4096;

constexpr std::int64_t year_least = -32768;
constexpr std::int64_t year_most = 32767;
constexpr std::int64_t district_least = -128;
constexpr std::int64_t district_most = 127;

// Spaces belong to the field, as in RFC 4180; libcsv would otherwise cut them off the ends of
// unquoted fields.
int no_spaces(unsigned char) {
    return 0;
}

bool is_terminator(char byte) noexcept {
    return byte == '\r' || byte == '\n';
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
    : source_name_(std::move(source_name)),
      report_(std::move(report)),
      parser_(std::make_unique<csv_parser>()) {
    if (csv_init(parser_.get(), parser_options) != 0) {
        throw std::bad_alloc();
    }
    csv_set_space_func(parser_.get(), no_spaces);
    csv_set_blk_size(parser_.get(), parser_block_size);
}

csv_reader::~csv_reader() {
    csv_free(parser_.get());
}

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
        feed(rest);
        return;
    }
    // Fed up to each line end in turn, so the line every row begins on is known.
    while (!bytes.empty()) {
        const auto end = std::find_if(bytes.begin(), bytes.end(), is_terminator);
        const std::size_t size =
            end == bytes.end() ? bytes.size() : static_cast<std::size_t>(end - bytes.begin()) + 1;
        feed_piece(bytes.substr(0, size));
        bytes.remove_prefix(size);
    }
}

// `piece` is not empty and holds no line end but, maybe, as its last byte.
void csv_reader::feed_piece(std::string_view piece) {
    const bool ends_line = is_terminator(piece.back());
    if (skipping_line_) {
        skipping_line_ = !ends_line;
    } else {
        if (piece.size() > 1 || !ends_line) {
            after_cr_ = false;
            if (!in_row_) {
                // Between rows the parser passes over line ends only, so the row begins here.
                in_row_ = true;
                row_line_ = line_;
            }
        }
        const std::size_t parsed =
            csv_parse(parser_.get(), piece.data(), piece.size(), field_ended, row_ended, this);
        if (parsed < piece.size()) {
            if (csv_error(parser_.get()) != CSV_EPARSE) {
                throw std::bad_alloc();
            }
            report(row_line_, "кавычка внутри поля без кавычек или после закрывающей кавычки");
            // The rest of the line goes with the bad row; the next line starts afresh.
            restart_parser();
            skipping_line_ = !ends_line;
        }
    }
    if (ends_line) {
        count_line_break(piece.back());
    }
}

// LF, CR LF and a lone CR each end one line.
void csv_reader::count_line_break(char terminator) noexcept {
    if (terminator == '\n' && after_cr_) {
        after_cr_ = false;
        return;
    }
    ++line_;
    after_cr_ = terminator == '\r';
}

void csv_reader::restart_parser() {
    csv_free(parser_.get());
    if (csv_init(parser_.get(), parser_options) != 0) {
        throw std::bad_alloc();
    }
    csv_set_space_func(parser_.get(), no_spaces);
    csv_set_blk_size(parser_.get(), parser_block_size);
    in_row_ = false;
    row_bytes_.clear();
    field_ends_.clear();
}

void csv_reader::finish() {
    if (finished_) {
        return;
    }
    if (!byte_order_mark_checked_) {
        byte_order_mark_checked_ = true;
        const std::string start = std::exchange(held_start_, {});
        feed(start);
    }
    finished_ = true;
    if (csv_fini(parser_.get(), field_ended, row_ended, this) != 0 ||
        csv_error(parser_.get()) == CSV_EPARSE) {
        report(row_line_, "кавычка не закрыта до конца файла");
        restart_parser();
    }
    if (faults_ != 0) {
        records_ = {};
    }
}

std::vector<records::patient_record> csv_reader::take_records() {
    if (!finished_ || faults_ != 0) {
        return {};
    }
    return std::exchange(records_, {});
}

void csv_reader::field_ended(void* bytes, std::size_t size, void* reader) {
    auto& self = *static_cast<csv_reader*>(reader);
    self.row_bytes_.append(static_cast<const char*>(bytes), size);
    self.field_ends_.push_back(self.row_bytes_.size());
}

void csv_reader::row_ended(int, void* reader) {
    auto& self = *static_cast<csv_reader*>(reader);
    self.take_row();
    self.in_row_ = false;
    self.row_bytes_.clear();
    self.field_ends_.clear();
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
    const std::uint64_t faults_before = faults_;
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

    if (faults_ == faults_before && faults_ == 0) {
        records_.push_back(record);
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
