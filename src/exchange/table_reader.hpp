#pragma once
// Rows of a table, from CSV or from a workbook's sheet, checked and turned into records.
//
// Every row is checked: the number of columns (4, or 5 with the record number first, fixed by the
// header or the first row), texts of at most 100 and 50 characters that code page 866 has, a
// year from -32768 to 32767 and a district from -128 to 127. Each fault is reported at once as
// "NAME:LINE: what is wrong", LINE being where its row begins (the line of the CSV, the row of
// the sheet); after the rows of `shown_bad_rows` the faults are only counted, and `finish` says
// how many rows more had them. The records are only handed over when every row was sound.
//
// The first row is the header when it holds the column names (with or without "№"); otherwise it
// must be a record: 4 or 5 columns with whole numbers for the year and the district (its texts
// may still be at fault, as in any row). A first row that is neither is reported once, with what
// it holds and what is expected, and the reading stops there: another table, another separator
// or another encoding would otherwise give a fault for every row. Values of the number column are
// not read: records keep the order of the rows.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/record_files.hpp"
#include "records/patient_record.hpp"

namespace exchange {

inline constexpr std::uint64_t shown_bad_rows = 20;

// What a cell holds. A field of CSV is `plain`: a text that may stand for a number. A workbook
// tells texts from numbers and from what neither column takes.
enum class cell_kind { plain, text, number, formula, boolean, error, date };

struct cell {
    std::string_view value;
    cell_kind kind = cell_kind::plain;
};

// Where the rows come from. A sheet leaves out the empty cells at a row's end, so its rows may
// be shorter than the table; a line of CSV has every column.
enum class table_source { csv, sheet };

class table_reader {
  public:
    using fault_report = std::function<void(std::string_view line)>;

    // `source_name` starts each report; `report` gets the report lines, without a line end.
    table_reader(std::string source_name, table_source source, fault_report report);

    // The next row that is not empty, beginning at `line`.
    void row(std::uint64_t line, std::span<const cell> cells);
    // A fault of the row at `line` that its cells do not show (a quote left open, a damaged sheet).
    void fault(std::uint64_t line, std::string_view what);
    // The end of the table: says how many bad rows were not shown.
    void finish();

    // Whether a row with these cells would be the header, or a sound record, as the first row.
    // Header names are matched without regard to letter case, blanks and dots ("ФИО").
    bool is_header(std::span<const cell> cells) const;
    // How many of the first cells are the header's names (4 or 5, perhaps with further columns
    // after them), 0 when they are not.
    std::size_t header_columns(std::span<const cell> cells) const;
    bool is_sound_record(std::span<const cell> cells) const;

    // The first row was neither the header nor a record: nothing after it is read.
    bool stopped() const noexcept { return stopped_; }
    bool sound() const noexcept { return faults_ == 0; }
    std::uint64_t bad_rows() const noexcept { return bad_rows_; }
    std::uint64_t record_count() const noexcept { return record_count_; }
    const std::string& source_name() const noexcept { return source_name_; }
    // The records of every row, once finished and sound; empty otherwise.
    record_batches take_records();

  private:
    struct checked_record {
        records::patient_record record;
        std::vector<std::string> faults;
        bool numbers_read = true;  // the year and the district are whole numbers, if out of range
        std::string number_fault;  // the first fault of those that made numbers_read false
    };

    checked_record check_record(std::span<const cell> cells, std::size_t first_column) const;
    std::span<const cell> padded(std::span<const cell> cells, std::size_t columns);
    void first_row(std::uint64_t line, std::span<const cell> cells);
    void keep(const records::patient_record& record);
    void report(std::uint64_t line, std::string_view what);

    std::string source_name_;
    table_source source_;
    fault_report report_;
    std::vector<cell> padded_;
    bool first_row_seen_ = false;
    bool stopped_ = false;
    bool finished_ = false;
    std::size_t columns_ = 0;  // 4 or 5 once known, 0 before

    std::uint64_t faults_ = 0;
    std::uint64_t bad_rows_ = 0;
    std::uint64_t last_bad_line_ = 0;
    std::uint64_t record_count_ = 0;
    record_batches records_;
};

}  // namespace exchange
