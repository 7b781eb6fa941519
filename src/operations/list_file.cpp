#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/screen_model.hpp"
#include "operations/answers.hpp"
#include "operations/listing_pages.hpp"
#include "operations/name_search.hpp"
#include "operations/operations.hpp"
#include "operations/wait_for_enter.hpp"
#include "records/file_port.hpp"
#include "records/patient_record.hpp"
#include "records/patient_table.hpp"
#include "records/record_file.hpp"
#include "text/cp866.hpp"

namespace operations {
namespace {

using namespace text::literals;

constexpr std::string_view header =
    "             Ф.И.О.                    год рождения    участок       диагноз"_cp866;
constexpr std::string_view gap = "    ";

// The rows a page takes: the header, then a record on every second row.
constexpr int header_row = 1;
constexpr int last_page_row = 22;
// Where the closing prompt and the number questions stand under a page, and the numbers line.
constexpr int question_row = 23;
constexpr int numbers_row = 25;
// A record's row on a page ends with the second screen row it takes, so that a name and a
// diagnosis longer than their fields never reach the next record's row; the last record's ends
// with its own row, which keeps row 23 for the prompt or the question and the answer typed there.
constexpr std::size_t page_row_columns = 2 * console::screen_columns;
constexpr std::size_t last_page_row_columns = console::screen_columns;
// The longest search text: "найти: " and the text fit the bottom row, so nothing scrolls.
constexpr std::string_view find_prompt = "найти: "_cp866;
constexpr std::size_t longest_search = console::screen_columns - find_prompt.size() - 1;

// The arrows are the glyphs of bytes 0x18 and 0x19.
constexpr std::string_view moving_keys = "PgUp PgDn \x18 \x19 Home End, F3 - найти"_cp866;

void append_right_aligned(std::string& row, std::string_view text, std::size_t width) {
    if (text.size() < width) {
        row.append(width - text.size(), ' ');
    }
    row.append(text);
}

std::string decimal(std::int64_t value) {
    std::array<char, 20> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    return {digits.data(), static_cast<std::size_t>(end - digits.data())};
}

// One record as its listing row, every field right-aligned in its width: exactly 80 columns
// when the texts fit, so the cursor wraps and the line end leaves an empty row under it. A
// longer name or diagnosis pushes the rest of the row right and over the edge.
std::string row_of(const records::patient_record& record) {
    std::string row;
    append_right_aligned(row, records::full_name(record), 32);
    row.append(gap);
    append_right_aligned(row, decimal(records::birth_year(record)), 11);
    row.append(gap);
    append_right_aligned(row, decimal(records::district(record)), 9);
    row.append(gap);
    append_right_aligned(row, records::diagnosis(record), 12);
    row.append(gap);
    return row;
}

// The texts are written as glyphs: control bytes in a damaged record keep to its row.
void write_row(const records::patient_record& record, std::size_t most_columns) {
    console::set_text_color(console::yellow);
    console::write_stored_text(std::string_view(row_of(record)).substr(0, most_columns));
}

void write_header() {
    console::set_text_color(console::light_green);
    console::write_text(header);
    console::end_line();
}

void show_on_bottom_row(std::string_view text) {
    console::clear_row(numbers_row);
    console::go_to(1, numbers_row);
    console::set_text_color(console::light_cyan);
    console::write_text(text);
}

}  // namespace

void listing_pages::list(std::int64_t count, const records::record_fetch& fetch) {
    console::clear_screen();
    write_header();
    count_ = count;
    paged_ = count > page_records;
    found_ = -1;
    auto& table = records::working_table();
    if (!paged_) {
        const auto window = table.run(static_cast<std::size_t>(count));
        fetch(0, window);
        shown_.note(0, window);
        for (const records::patient_record& record : window) {
            write_row(record, std::string_view::npos);
            console::end_line();
        }
        return;
    }
    first_ = count - page_records;
    const auto page = table.run(page_records);
    fetch(first_, page);
    shown_.note(first_, page);
    write_page(page);
}

void listing_pages::show_page(std::span<const records::patient_record> page) {
    for (int row = header_row; row <= last_page_row; ++row) {
        console::clear_row(row);
    }
    console::go_to(1, header_row);
    write_header();
    write_page(page);
}

void listing_pages::write_page(std::span<const records::patient_record> page) {
    int row = header_row + 1;
    for (const records::patient_record& record : page) {
        console::go_to(1, row);
        write_row(record, row == last_page_row ? last_page_row_columns : page_row_columns);
        row += 2;
    }
    show_numbers_line();
}

void listing_pages::show_numbers_line() {
    const std::int64_t last = first_ + std::min(count_, page_records);
    show_on_bottom_row(std::string("записи "_cp866) + decimal(first_ + 1) + "-" + decimal(last) +
                       std::string(" из "_cp866) + decimal(count_) + "  " +
                       std::string(moving_keys));
}

void listing_pages::read_page_from_open_file() {
    count_ = records::record_count();
    first_ = std::clamp<std::int64_t>(first_, 0, std::max<std::int64_t>(count_ - page_records, 0));
    const auto page =
        records::working_table().run(static_cast<std::size_t>(std::min(count_, page_records)));
    records::seek_record(first_);
    records::read_records(page);
    shown_.note(first_, page);
    show_page(page);
}

void listing_pages::read_page() {
    records::open_existing(records::lock_kind::shared);
    read_page_from_open_file();
    records::close_file();
}

void listing_pages::move_to(std::int64_t first) {
    const std::int64_t target =
        std::clamp<std::int64_t>(first, 0, std::max<std::int64_t>(count_ - page_records, 0));
    if (target == first_) {
        return;
    }
    first_ = target;
    found_ = -1;
    read_page();
}

void listing_pages::on_key(console::key_kind kind) {
    switch (kind) {
        case console::key_kind::page_up:
            move_to(first_ - page_records);
            break;
        case console::key_kind::page_down:
            move_to(first_ + page_records);
            break;
        case console::key_kind::line_up:
            move_to(first_ - 1);
            break;
        case console::key_kind::line_down:
            move_to(first_ + 1);
            break;
        case console::key_kind::first_page:
            move_to(0);
            break;
        case console::key_kind::last_page:
            move_to(count_);
            break;
        case console::key_kind::find:
            find();
            break;
        default:
            break;
    }
}

// The file is held only while it is searched and the page read, never while the text is typed.
void listing_pages::find() {
    show_on_bottom_row(find_prompt);
    const std::optional<std::string> typed = console::read_short_line(longest_search);
    if (typed && !typed->empty()) {
        last_search_ = *typed;
    }
    if (!typed || last_search_.empty()) {
        show_numbers_line();
        return;
    }
    records::open_existing(records::lock_kind::shared);
    const std::int64_t count = records::record_count();
    const bool found_on_page = found_ >= first_ && found_ < first_ + page_records;
    const std::int64_t after = (found_on_page ? found_ : first_) + 1;
    const std::optional<std::int64_t> found =
        find_name(last_search_, count, after < count ? after : 0);
    if (found) {
        first_ = *found;
        found_ = *found;
        read_page_from_open_file();
    }
    records::close_file();
    if (!found) {
        show_on_bottom_row("не найдено"_cp866);
    }
}

void listing_pages::wait_for_enter(std::string_view text) {
    if (!paged_) {
        operations::wait_for_enter(text);
        return;
    }
    const console::listing_keys_scope keys([this](console::key_kind kind) { on_key(kind); });
    operations::wait_for_enter(text);
}

std::int32_t listing_pages::ask_number(std::string_view question, stop::source_place where) {
    if (!paged_) {
        console::end_line();
        console::set_text_color(console::light_cyan);
        console::write_text(question);
        console::end_line();
        return read_number_answer(where);
    }
    console::set_text_color(console::light_cyan);
    console::clear_row(question_row);
    console::go_to(1, question_row);
    console::write_text(question);
    console::go_to(static_cast<int>(question.size()) + 2, question_row);
    const console::listing_keys_scope keys([this](console::key_kind kind) { on_key(kind); });
    return read_number_answer(where);
}

std::int64_t list_rows(records::lock_kind kind, listing_pages& pages) {
    console::clear_screen();
    records::open_existing(kind);
    const std::int64_t count = records::record_count();
    pages.list(count, [](std::int64_t first, std::span<records::patient_record> window) {
        records::seek_record(first);
        records::read_records(window);
    });
    return count;
}

std::int64_t list_rows(records::lock_kind kind) {
    listing_pages pages;
    return list_rows(kind, pages);
}

void list_records(std::int64_t count, const records::record_fetch& fetch, listing_pages& pages) {
    pages.list(count, fetch);
}

void list_file() {
    listing_pages pages;
    list_rows(records::lock_kind::shared, pages);
    records::close_file();
    pages.wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations
