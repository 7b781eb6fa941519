/*
 * Turns rows of cells from a CSV file or a sheet into patient records, all or nothing: a single
 * fault drops the records kept so far. The first row with something in it settles the layout, with
 * or without the number column, either as a header or as a record; later rows are checked against
 * that layout. Faults from all paths meet in one place, which counts them and passes the first bad
 * rows to the callback. The caller feeds rows and its own faults in line order, then calls finish,
 * and only after that can it take the records.
 */
#include "exchange/table_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "exchange/cell_dates.hpp"
#include "exchange/csv_columns.hpp"
#include "exchange/russian_counts.hpp"
#include "exchange/text_codec.hpp"
#include "text/utf8.hpp"

namespace exchange {
namespace {

// Records are kept in runs that are never grown, so none is ever copied: small ones first, for
// a small input, then runs of 8192 records (1.2 MB).
constexpr std::size_t first_run_size = 64;
constexpr std::size_t largest_run_size = 8192;

// These limits are the ranges of int16_t and int8_t, the types check_record casts the year and the
// district to. Widening them here without changing the casts would let values wrap unnoticed.
constexpr std::int64_t year_least = -32768;
constexpr std::int64_t year_most = 32767;
constexpr std::int64_t district_least = -128;
constexpr std::int64_t district_most = 127;

// In the first row's message, at most this many cells, each cut to this many bytes.
constexpr std::size_t shown_cells = 6;
constexpr std::size_t shown_cell_bytes = 80;

std::string unicode_name(char32_t character) {
    char name[16];
    // %04X pads to four digits, so a line feed gives U+000A; longer codes take the digits they
    // need, and eight still fit the buffer.
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(character));
    return name;
}

// A control character as the operator knows it: a line break typed into a cell (Alt+Enter) is
// the one met most.
std::string control_in_words(char32_t character) {
    switch (character) {
        case U'\n':
            return "перевод строки внутри ячейки";
        case U'\r':
            return "возврат каретки внутри ячейки";
        case U'\t':
            return "табуляция внутри ячейки";
        default:
            return "управляющий знак " + unicode_name(character);
    }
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
            return message + ": " + control_in_words(text.character) +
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

// The difference between out_of_range and the other faults matters beyond the wording: take_number
// treats an out-of-range value as a number that was read, which lets first_row still recognise the
// row as a record.
enum class number_fault { none, missing, not_a_number, not_whole, out_of_range };

// A whole number from `least` to `most`, possibly with blanks around it and a sign before it.
number_fault parse_integer(std::string_view text, std::int64_t least, std::int64_t most,
                           std::int64_t& value) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return number_fault::missing;
    }
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    // std::from_chars accepts a minus but no plus, so one plus is dropped: "+5" reads as 5. In
    // "+-5" the plus is left in place, so that from_chars refuses the text instead of reading -5.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Stopping short of the end catches digits followed by something else: in "1950a" from_chars
    // reads 1950 and stops at the letter. A run of digits too long for 64 bits is consumed to its
    // end with result_out_of_range, and so passes on to the range check below.
    if (stop != end || error == std::errc::invalid_argument) {
        return number_fault::not_a_number;
    }
    // A value outside the limits is still left in `value`; the fault is what tells the caller not
    // to use it.
    if (error == std::errc::result_out_of_range || value < least || value > most) {
        return number_fault::out_of_range;
    }
    return number_fault::none;
}

// The value of a workbook's number cell ("1950", "1950.0", "1.95E3"), which must be whole.
number_fault parse_stored_number(std::string_view text, std::int64_t least, std::int64_t most,
                                 std::int64_t& value) {
    if (text.empty()) {
        return number_fault::missing;
    }
    double number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (stop != end || error != std::errc()) {
        return number_fault::not_a_number;
    }
    // from_chars also reads "inf" and "nan", hence the test for a finite number. "1.95E3" becomes
    // 1950 and passes, while "1950.5" differs from its truncation and is refused.
    if (!std::isfinite(number) || number != std::trunc(number)) {
        return number_fault::not_whole;
    }
    // The range is checked before the cast, because converting a double that does not fit the
    // integer type is undefined behaviour.
    if (number < static_cast<double>(least) || number > static_cast<double>(most)) {
        return number_fault::out_of_range;
    }
    value = static_cast<std::int64_t>(number);
    return number_fault::none;
}

std::string number_fault_message(std::string_view column, std::string_view text, number_fault fault,
                                 std::int64_t least, std::int64_t most) {
    std::string message(column);
    if (fault == number_fault::missing) {
        return message + " не указан";
    }
    message.append(" «").append(text).append("»");
    if (fault == number_fault::not_a_number || fault == number_fault::not_whole) {
        return message + " — не целое число";
    }
    return message + " вне пределов от " + std::to_string(least) + " до " + std::to_string(most);
}

std::string_view kind_in_words(cell_kind kind) {
    switch (kind) {
        case cell_kind::number:
            return "число";
        case cell_kind::formula:
            return "формула";
        case cell_kind::boolean:
            return "логическое значение";
        case cell_kind::error:
            return "ошибка";
        case cell_kind::date:
            return "дата";
        case cell_kind::plain:
        case cell_kind::text:
            break;
    }
    return "текст";
}

// A date where the year, the district or a text is wanted: the operator typed a date, or typed
// the year into a cell formatted as a date, and is told what to type instead.
std::string date_message(std::string_view column, std::string_view date, std::string_view wanted) {
    constexpr std::string_view digits = "0123456789";
    std::string message(column);
    message.append(": в ячейке дата «").append(date).append("»");
    // The third column name is the one check_record passes for the birth year; that column alone
    // gets the year suggested from the date.
    if (column == column_names[2]) {
        message += ", а нужен год: наберите год отдельно, одним числом";
        // The year is the date's run of four digits.
        for (std::size_t at = date.find_first_of(digits); at != std::string_view::npos;) {
            // When the digits run to the end of the text the search gives npos, which std::min
            // turns into the size. For "12.03.1950" the runs are 12, 03 and 1950, and the last,
            // four digits long, is offered. A run such as 12031950 is eight long and offers
            // nothing.
            const std::size_t end = std::min(date.find_first_not_of(digits, at), date.size());
            if (end - at == 4) {
                message.append(" (").append(date.substr(at, 4)).append(")");
                break;
            }
            at = date.find_first_of(digits, end);
        }
        return message + ", в ячейке без формата даты";
    }
    return message.append(", а ").append(wanted).append(
        ": наберите значение заново в ячейке без формата даты");
}

std::string wrong_kind_message(std::string_view column, const cell& found,
                               std::string_view wanted) {
    if (found.kind == cell_kind::date) {
        return date_message(column, found.value, wanted);
    }
    std::string message(column);
    message.append(": в ячейке ").append(kind_in_words(found.kind));
    // A formula's value is not quoted; the message says just that the cell holds a formula.
    if (found.kind != cell_kind::formula && !found.value.empty()) {
        message.append(" «").append(found.value).append("»");
    }
    return message.append(", а ").append(wanted);
}

bool is_text(cell_kind kind) noexcept {
    return kind == cell_kind::plain || kind == cell_kind::text;
}

std::string column_count_message(std::size_t found, std::size_t wanted) {
    std::string message = "столбцов " + std::to_string(found) + ", а нужно ";
    // `wanted` is 0 while the layout is still unknown, and then both possible widths and the
    // column names are listed.
    if (wanted != 0) {
        return message + std::to_string(wanted);
    }
    message += "4 или 5:";
    for (std::size_t column = 0; column < column_names.size(); ++column) {
        message.append(column == 0 ? " " : ", ").append(column_names[column]);
    }
    return message + " (номер можно опустить)";
}

// A cell's value as the first row's message shows it: cut short (never inside a character), and
// with its line ends and other control bytes as "?", so the message stays one line.
std::string shown_value(std::string_view value, std::size_t most = shown_cell_bytes) {
    std::size_t size = std::min(value.size(), most);
    // Steps back while the first byte left out is a UTF-8 continuation byte (10xxxxxx). With one
    // ASCII letter followed by two-byte Cyrillic ones, a limit of 80 falls inside the letter at
    // bytes 79 and 80, so the cut moves to 79.
    while (size > 0 && size < value.size() &&
           (static_cast<unsigned char>(value[size]) & 0xC0) == 0x80) {
        --size;
    }
    std::string shown;
    // Going byte by byte is enough here, since the bytes of a multi-byte UTF-8 character are 0x80
    // or above and cannot be mistaken for control characters.
    for (const char byte : value.substr(0, size)) {
        shown.push_back(static_cast<unsigned char>(byte) < 0x20 ? '?' : byte);
    }
    return size < value.size() ? shown + "…" : shown;
}

// Whether a cell is empty: nothing in it but blanks.
bool is_blank_cell(const cell& each) noexcept {
    // A formula counts as content even when its value is empty, so a row holding one is checked
    // and reported rather than passed over.
    return each.kind != cell_kind::formula &&
           each.value.find_first_not_of(" \t") == std::string_view::npos;
}

bool is_empty_row(std::span<const cell> cells) noexcept {
    // A row with no cells at all counts as empty too, since all_of is true for an empty range.
    return std::all_of(cells.begin(), cells.end(), is_blank_cell);
}

// The row without its empty cells past `keep` columns.
std::span<const cell> without_empty_end(std::span<const cell> cells, std::size_t keep = 0) {
    std::size_t size = cells.size();
    while (size > keep && is_blank_cell(cells[size - 1])) {
        --size;
    }
    return cells.first(size);
}

// A header cell as a key: its letters in lower case, without blanks (a no-break space and other
// invisible ones too) and dots, so that "Ф. И. О.", "ФИО" and "Год рождения " all match.
std::string header_key(std::string_view text) {
    std::string key;
    for (std::size_t at = 0; at < text.size();) {
        const text::utf8::decoded next = text::utf8::decode(text.substr(at));
        // A byte that does not decode is copied as it is. This moves the loop forward, and keeps
        // the damaged text from matching a known name.
        if (next.size == 0) {
            key.push_back(text[at++]);
            continue;
        }
        at += next.size;
        char32_t character = next.character;
        if (character == U' ' || character == U'.' || character == U'\t' || character == 0xA0 ||
            (character >= 0x2000 && character <= 0x200B) || character == 0x202F ||
            character == 0x2060 || character == 0xFEFF) {
            continue;
        }
        // Latin A to Z and Cyrillic А to Я both have their lower case 0x20 higher. Ё lies outside
        // that block, with its small letter 0x50 higher, and so needs its own branch.
        if ((character >= U'A' && character <= U'Z') ||
            (character >= 0x410 && character <= 0x42F)) {
            character += 0x20;
        } else if (character == 0x401) {
            character = 0x451;  // Ё
        }
        const text::utf8::encoded utf8 = text::utf8::encode(character);
        key.append(utf8.bytes, utf8.size);
    }
    return key;
}

// The names a header may give each column, as keys: the names the export writes, and the
// English ones of the manual page.
constexpr std::array<std::array<std::string_view, 2>, 5> column_keys{{
    {"№", "no"},
    {"фио", "fullname"},
    {"годрождения", "yearofbirth"},
    {"участок", "district"},
    {"диагноз", "diagnosis"},
}};

// `column` counts in the full layout with the number column first; for a row without that column
// the caller must add the shift.
bool names_column(std::string_view text, std::size_t column) {
    const std::string key = header_key(text);
    const auto& keys = column_keys[column];
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// `named` is how many leading cells form a proper header, and there must be at least one cell past
// them. With 5 named out of 7 cells, column 6 is quoted and one more is mentioned after it.
std::string extra_column_message(std::span<const cell> cells, std::size_t named) {
    std::string message = "лишний столбец " + std::to_string(named + 1) + " «" +
                          shown_value(cells[named].value) + "»";
    if (cells.size() > named + 1) {
        message += " (и ещё " + std::to_string(cells.size() - named - 1) + " за ним)";
    }
    message += ": нужны только столбцы";
    for (std::size_t column = 0; column < column_names.size(); ++column) {
        message.append(column == 0 ? " " : ", ").append(column_names[column]);
    }
    return message + " (№ можно опустить); уберите лишние столбцы";
}

}  // namespace

table_reader::table_reader(std::string source_name, table_source source, fault_report report)
    : source_name_(std::move(source_name)), source_(source), report_(std::move(report)) {}

// A sheet's row with the empty cells at its end put back, up to `columns`.
std::span<const cell> table_reader::padded(std::span<const cell> cells, std::size_t columns) {
    // A short CSV row is returned as it came, so its missing columns show up as a wrong count. A
    // padded sheet row is a view of padded_, valid until the next padding; that view must not be
    // passed back in as `cells`, since assign may not read from its own vector.
    if (source_ != table_source::sheet || cells.size() >= columns) {
        return cells;
    }
    padded_.assign(cells.begin(), cells.end());
    padded_.resize(columns, cell{{}, cell_kind::text});
    return padded_;
}

// Stricter than first_row: a header followed by further filled columns is not accepted here,
// whereas first_row recognises it and reports the extra columns. It changes no state, so a row can
// be tested without being consumed.
bool table_reader::is_header(std::span<const cell> cells) const {
    const std::size_t count = without_empty_end(cells).size();
    return (count == columns_with_number || count == columns_without_number) &&
           header_columns(cells) == count;
}

std::size_t table_reader::header_columns(std::span<const cell> cells) const {
    for (const std::size_t count : {columns_with_number, columns_without_number}) {
        if (cells.size() < count) {
            continue;
        }
        // Without the number column the row starts at the second name: with 4 of 5 columns the
        // shift is 1, and cell 0 is compared with the names of column 1. Cells beyond `count` are
        // not looked at, so a result smaller than the row means extra columns.
        const std::size_t skipped = column_names.size() - count;
        bool named = true;
        for (std::size_t column = 0; column < count && named; ++column) {
            named =
                is_text(cells[column].kind) && names_column(cells[column].value, column + skipped);
        }
        if (named) {
            return count;
        }
    }
    return 0;
}

// Runs the same check as the import but keeps and reports nothing. The row is neither padded nor
// trimmed here, so its cell count must match a layout exactly.
bool table_reader::is_sound_record(std::span<const cell> cells) const {
    const std::size_t count = cells.size();
    if (count != columns_with_number && count != columns_without_number) {
        return false;
    }
    return check_record(cells, count == columns_with_number ? 1 : 0).faults.empty();
}

void table_reader::row(std::uint64_t line, std::span<const cell> cells) {
    if (stopped_ || is_empty_row(cells)) {
        return;  // an empty row, whatever its separators, is passed over
    }
    // Only empty cells beyond the known layout are cut. With five columns, a row of seven whose
    // last two are blank becomes five; if the seventh is filled, all seven stay and the count is
    // reported as a fault.
    if (columns_ != 0 && cells.size() > columns_) {
        cells = without_empty_end(cells, columns_);
    }
    if (!first_row_seen_) {
        first_row(line, cells);
        return;
    }
    // columns_ is still 0 here when fault() used up the first row. The first later row with a
    // fitting width then sets the layout and is itself checked as a record; a header is no longer
    // looked for.
    if (columns_ == 0 &&
        (cells.size() == columns_with_number || cells.size() == columns_without_number)) {
        columns_ = cells.size();  // the first row was lost to a fault
    }
    cells = padded(cells, columns_);
    // While the layout is unknown columns_ is 0, which no row reaching this point can equal, so a
    // row of unfitting width is reported with both allowed widths.
    if (cells.size() != columns_) {
        report(line, column_count_message(cells.size(), columns_));
        return;
    }
    // With the number column present, checking starts at cell 1; what the number cell holds is not
    // examined.
    checked_record checked = check_record(cells, columns_ == columns_with_number ? 1 : 0);
    for (const std::string& what : checked.faults) {
        report(line, what);
    }
    if (checked.faults.empty()) {
        keep(checked.record);
    }
}

// Tries the row as a plain header, then as a header with extra columns, then as a record in either
// layout. If none fits, or there are extra columns, one message is reported and reading stops.
void table_reader::first_row(std::uint64_t line, std::span<const cell> cells) {
    first_row_seen_ = true;
    cells = without_empty_end(cells);
    const std::size_t count = cells.size();
    if (const std::size_t named = header_columns(cells); named != 0) {
        if (named == count) {
            columns_ = count;
            return;
        }
        report(line, extra_column_message(cells, named));
        stopped_ = true;
        return;
    }
    // Keeps why the first layout tried did not work as a record, for the final message.
    std::string as_record;
    // A short row of a sheet is tried first as the layout it is closer to.
    const std::array<std::size_t, 2> layouts =
        count <= columns_without_number
            ? std::array<std::size_t, 2>{columns_without_number, columns_with_number}
            : std::array<std::size_t, 2>{columns_with_number, columns_without_number};
    // A sheet row holding 7, a name, 1950 and 3, with its diagnosis left empty, has four cells.
    // Read as four columns the name lands in the year and fails; padded to five, year and district
    // are read and the layout is settled. A CSV row is not padded, so just the layout of its own
    // width is tried.
    for (const std::size_t columns : layouts) {
        const std::span<const cell> row = padded(cells, columns);
        if (row.size() != columns) {
            continue;
        }
        checked_record checked = check_record(row, columns == columns_with_number ? 1 : 0);
        // Readable year and district are enough to take the row as a record. Its other faults,
        // such as a name that is too long, are then reported as a record's faults instead of the
        // row being called unrecognisable.
        if (checked.numbers_read) {
            columns_ = columns;
            for (const std::string& what : checked.faults) {
                report(line, what);
            }
            if (checked.faults.empty()) {
                keep(checked.record);
            }
            return;
        }
        if (as_record.empty()) {
            as_record = "; как запись: " + shown_value(checked.number_fault, std::string::npos);
        }
    }
    std::string message = "первая строка — не заголовок и не запись: в ней " +
                          counted(count, "столбец", "столбца", "столбцов");
    bool nul_byte = false;
    for (std::size_t column = 0; column < count && column < shown_cells; ++column) {
        message.append(column == 0 ? ": «" : ", «").append(shown_value(cells[column].value));
        message.append("»");
    }
    // Looks through all the cells, not just those shown. In UTF-16 each ASCII character carries a
    // zero byte, which is what the hint below rests on.
    for (const cell& each : cells) {
        nul_byte = nul_byte || each.value.find('\0') != std::string_view::npos;
    }
    if (count > shown_cells) {
        message.append(", …");
    }
    message.append(as_record);
    message.append("; нужна строка заголовка «");
    for (std::size_t column = 0; column < column_names.size(); ++column) {
        message.append(column == 0 ? "" : ", ").append(column_names[column]);
    }
    message.append("» (№ можно опустить) или запись из 4 или 5 столбцов");
    if (source_ == table_source::csv) {
        message.append(" через запятую, точку с запятой или табуляцию");
    }
    if (nul_byte) {
        message.append("; в строке нулевые байты: похоже на UTF-16 без метки порядка байтов");
    }
    report(line, message);
    // From here row() and fault() ignore their input, so an unusable first row does not bring a
    // further message for each row after it.
    stopped_ = true;
}

// Checks all four fields even after a fault, so that the operator sees everything wrong with a row
// at once. The record is fit for use only when `faults` is empty, because fields that failed keep
// their initial or a meaningless value.
table_reader::checked_record table_reader::check_record(std::span<const cell> cells,
                                                        std::size_t first_column) const {
    checked_record checked;
    records::patient_record& record = checked.record;
    // Both text columns are encoded into this one buffer, so `store` must be done with its view
    // before the next take_text overwrites it. The buffer is sized for the name; the diagnosis
    // limit must not exceed that. Code page 866 has one byte per character, so the character count
    // serves as the length.
    char text[records::full_name_max];

    const auto take_text = [&](const cell& from, std::string_view column, std::size_t maximum,
                               auto store) {
        if (!is_text(from.kind)) {
            checked.faults.push_back(wrong_kind_message(column, from, "нужен текст"));
            return;
        }
        const encoded_text encoded = encode_as_cp866(from.value, text, maximum);
        if (encoded.fault != text_fault::none) {
            checked.faults.push_back(text_fault_message(column, encoded, maximum));
        } else {
            store(std::string_view(text, encoded.characters));
        }
    };
    const auto take_number = [&](const cell& from, std::string_view column, std::int64_t least,
                                 std::int64_t most) {
        std::int64_t value = 0;
        number_fault fault = number_fault::none;
        if (is_text(from.kind)) {
            fault = parse_integer(from.value, least, most, value);
        } else if (from.kind == cell_kind::number) {
            fault = parse_stored_number(from.value, least, most, value);
        } else {
            // Formulas, dates, booleans and errors end up here. The fault is set so that `read`
            // below comes out false; the wording is chosen by the cell's kind.
            fault = number_fault::not_a_number;
        }
        if (!is_text(from.kind) && from.kind != cell_kind::number) {
            // The order of these tests picks the most helpful message. A date typed as text, such
            // as "12.03.1950", fails parse_integer as not a number, and is then answered with the
            // advice on dates rather than the plain number message.
            checked.faults.push_back(wrong_kind_message(column, from, "нужно число"));
        } else if (fault == number_fault::not_a_number && is_text(from.kind) &&
                   looks_like_date(from.value)) {
            checked.faults.push_back(date_message(column, from.value, "нужно число"));
        } else if (fault != number_fault::none) {
            checked.faults.push_back(number_fault_message(column, from.value, fault, least, most));
        }
        // A year of 40000 is a fault, but it was read as a number, so it does not count against
        // the row being a record.
        const bool read = fault == number_fault::none || fault == number_fault::out_of_range;
        if (!read && checked.numbers_read) {
            checked.numbers_read = false;
            // An unread number has had its message pushed just above, so back() is that message.
            // The first one is kept: if both year and district fail, the year's.
            checked.number_fault = checked.faults.back();
        }
        return value;
    };

    take_text(cells[first_column], column_names[1], records::full_name_max,
              [&](std::string_view name) { records::set_full_name(record, name); });
    // A value out of range is narrowed too (40000 becomes -25536), but its fault is already noted,
    // and row() and first_row() keep a record only when it has none.
    records::set_birth_year(
        record, static_cast<std::int16_t>(
                    take_number(cells[first_column + 1], column_names[2], year_least, year_most)));
    records::set_district(
        record, static_cast<std::int8_t>(take_number(cells[first_column + 2], column_names[3],
                                                     district_least, district_most)));
    take_text(cells[first_column + 3], column_names[4], records::diagnosis_max,
              [&](std::string_view diagnosis) { records::set_diagnosis(record, diagnosis); });
    return checked;
}

void table_reader::keep(const records::patient_record& record) {
    // Sound records are counted even after a fault, when they are no longer stored.
    ++record_count_;
    if (faults_ != 0) {
        return;  // no longer wanted
    }
    // A run is closed once it is filled to its reserved capacity, so push_back does not reallocate
    // it. The 65th record opens a run for 128, and the doubling goes on up to 8192, the size of
    // later runs. When the outer vector grows, the runs are moved and their records stay where
    // they are.
    if (records_.empty() || records_.back().size() == records_.back().capacity()) {
        const std::size_t size = records_.empty()
                                     ? first_run_size
                                     : std::min(records_.back().capacity() * 2, largest_run_size);
        records_.emplace_back().reserve(size);
    }
    records_.back().push_back(record);
}

// Lets the caller report a line for which it has no row to give. Such a line uses up the place of
// the first row, so the next row is not searched for a header, and row() takes the layout from the
// first row that fits.
void table_reader::fault(std::uint64_t line, std::string_view what) {
    if (!stopped_) {
        first_row_seen_ = true;
        report(line, what);
    }
}

void table_reader::report(std::uint64_t line, std::string_view what) {
    ++faults_;
    // One fault is enough to make the result empty, so the memory is released at once; keep()
    // stores nothing from then on.
    if (faults_ == 1) {
        records_ = {};  // no longer wanted
    }
    // Counts bad rows, not faults: a row with three faults adds one. This works because the faults
    // of a line arrive one after another, so comparing with the last line is enough. The test for
    // 0 makes the first fault count whatever last_bad_line_ holds.
    if (bad_rows_ == 0 || line != last_bad_line_) {
        ++bad_rows_;
        last_bad_line_ = line;
    }
    // The limit is on rows, so a row within it has all its faults shown; later ones are merely
    // counted for the closing line in finish().
    if (bad_rows_ > shown_bad_rows) {
        return;
    }
    std::string message = source_name_;
    message.append(":").append(std::to_string(line)).append(": ").append(what);
    report_(message);
}

void table_reader::finish() {
    // A second call does nothing, so the closing line about further bad rows is not repeated.
    if (finished_) {
        return;
    }
    finished_ = true;
    if (bad_rows_ > shown_bad_rows) {
        report_("… и ещё " + counted(bad_rows_ - shown_bad_rows, "строка", "строки", "строк") +
                " с ошибками");
    }
    if (faults_ != 0) {
        records_ = {};
    }
}

record_batches table_reader::take_records() {
    // An empty result can mean that finish() was not called, that there were faults, or that the
    // table held no records; the caller has to tell these apart by other means.
    if (!finished_ || faults_ != 0) {
        return {};
    }
    // Hands the runs over and leaves an empty list behind, so a second call returns nothing.
    return std::exchange(records_, {});
}

}  // namespace exchange
