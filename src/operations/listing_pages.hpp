#pragma once
// A register longer than the screen, listed a page at a time.
//
// A file of up to eleven records is listed whole, as it always was. A longer one shows a page:
// the header on row 1 and eleven consecutive records on rows 2 to 22 (a record on every second
// row), the last eleven first. Row 25 holds the numbers line in light cyan, "записи N-M из T"
// and the keys that move the page. Row 23 takes the closing prompt or a number question with
// its answer typed behind it, so nothing is ever written over a record's row.
//
// While a line is typed there, PgUp and PgDn move the page by eleven records, Up and Down by one,
// Home and End to the first and the last page, and F3 opens "найти: " in place of the numbers
// line to find the next patient by part of the name. Each move reads the eleven records anew
// under the shared lock and remembers them as shown (listed_records.hpp). The listing and its
// pages are list_file.cpp's.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "console/key.hpp"
#include "records/listed_records.hpp"
#include "records/patient_record.hpp"
#include "records/record_core.hpp"
#include "stop/program_stop.hpp"

namespace operations {

inline constexpr std::int64_t page_records = 11;

class listing_pages {
  public:
    // Whether the listing shows a page rather than every record.
    bool paged() const noexcept { return paged_; }
    // The records in the file when it was last read.
    std::int64_t count() const noexcept { return count_; }
    // The page's first record (0-based).
    std::int64_t first() const noexcept { return first_; }
    const records::listed_records& shown() const noexcept { return shown_; }

    // The listing of the `count` records that `fetch` hands out, under a header on a cleared
    // screen: every record, or for more than eleven the last page and the numbers line.
    void list(std::int64_t count, const records::record_fetch& fetch);

    // Shows `text` at column 34 of row 23 and waits for a line, the page moving meanwhile.
    void wait_for_enter(std::string_view text);
    // Asks `question` under the listing and reads the number typed, the page moving meanwhile.
    // A paged listing asks on row 23, the answer typed behind the question; a whole one as the
    // listing always did: an empty row, the question, and the answer on the row below it.
    std::int32_t ask_number(std::string_view question,
                            stop::source_place where = stop::source_place::current());

    // Acts on a key that moves the listing.
    void on_key(console::key_kind kind);

  private:
    // The header and the page over rows 1 to 22 as they stand, then the numbers line.
    void show_page(std::span<const records::patient_record> page);
    // The page's records under a header just written, then the numbers line.
    void write_page(std::span<const records::patient_record> page);
    void show_numbers_line();
    void move_to(std::int64_t first);
    void read_page();
    void read_page_from_open_file();
    void find();

    bool paged_ = false;
    std::int64_t count_ = 0;
    std::int64_t first_ = 0;
    // The record the last search found while it stands on the page, else -1: the next search
    // goes on behind it even where the last page could not start at it.
    std::int64_t found_ = -1;
    std::string last_search_;
    records::listed_records shown_;
};

}  // namespace operations
