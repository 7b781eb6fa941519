#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/console.hpp"
#include "console/screen_model.hpp"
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

// One record as a row of exactly 80 columns when its texts fit their widths, so the cursor
// wraps and the line end leaves an empty row under it.
void write_row(const records::patient_record& record) {
    console::set_text_color(console::yellow);
    console::write_stored_text(records::full_name(record), 32);
    console::write_text(gap);
    console::write_number(records::birth_year(record), 11);
    console::write_text(gap);
    console::write_number(records::district(record), 9);
    console::write_text(gap);
    console::write_stored_text(records::diagnosis(record), 12);
    console::write_text(gap);
    console::end_line();
}

// Screen rows a listing row takes, its line end included. The texts are written as glyphs, so
// only their lengths count: a text longer than its field pushes the rest of the row right and
// over the edge.
std::int64_t rows_taken(const records::patient_record& record) {
    const std::size_t columns = std::max<std::size_t>(records::full_name(record).size(), 32) + 11 +
                                9 + std::max<std::size_t>(records::diagnosis(record).size(), 12) +
                                4 * gap.size();
    return static_cast<std::int64_t>(columns / console::screen_columns) + 1;
}

// Rows that fill the screen twice over: once the rows written since the header reach this many,
// every row of the last screen has scrolled in since, so the rows before them cannot be seen.
constexpr std::int64_t rows_hiding_the_past = 2 * console::screen_rows - 1;
// Records enough to fill those rows, since every row takes at least one.
constexpr std::int64_t tail_records = rows_hiding_the_past + 1;

// The first of `tail` (the last records of the listing) whose rows reach the last screen.
std::size_t first_row_seen(std::span<const records::patient_record> tail) {
    std::int64_t rows = 0;
    std::size_t first = tail.size();
    while (first > 0 && rows < rows_hiding_the_past) {
        rows += rows_taken(tail[--first]);
    }
    return first;
}

// Writes the rows of records 0 .. count - 1, fetched a window at a time by
// `fetch(first, window)`. For the last screen only the records that can reach it are fetched
// and written: every cell, the cursor and the colour end up as writing every row leaves them.
template <typename Fetch>
void write_rows(std::int64_t count, listing_rows rows, Fetch fetch) {
    auto& table = records::working_table();
    if (rows == listing_rows::last_screen && count > tail_records) {
        const auto tail = table.run(tail_records);
        fetch(count - tail_records, tail);
        for (const records::patient_record& record : tail.subspan(first_row_seen(tail))) {
            write_row(record);
        }
        return;
    }
    for (std::int64_t done = 0; done < count;) {
        const auto window = table.run(static_cast<std::size_t>(
            std::min<std::int64_t>(count - done, records::patient_table::window_records)));
        fetch(done, window);
        for (const records::patient_record& record : window) {
            write_row(record);
        }
        done += static_cast<std::int64_t>(window.size());
    }
}

void write_header() {
    console::set_text_color(console::light_green);
    console::write_text(header);
    console::end_line();
}

}  // namespace

std::int64_t list_rows(records::lock_kind kind, listing_rows rows) {
    console::clear_screen();
    records::open_existing(kind);
    write_header();
    const std::int64_t count = records::record_count();
    write_rows(count, rows, [](std::int64_t first, std::span<records::patient_record> window) {
        records::seek_record(first);
        records::read_records(window);
    });
    return count;
}

void list_records(std::int64_t count, const records::record_fetch& fetch, listing_rows rows) {
    console::clear_screen();
    write_header();
    write_rows(count, rows, fetch);
}

void list_file() {
    list_rows(records::lock_kind::shared);
    records::close_file();
    wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations
