#pragma once
// CSV rows (see csv_export.hpp) checked and turned into records.
//
// The bytes are fed in pieces of any size. Every row is checked: the number of columns (4, or 5
// with the record number first, fixed by the header or the first row), closed and well-placed
// quotes, valid UTF-8, texts of at most 100 and 50 characters that code page 866 has, a year
// from -32768 to 32767 and a district from -128 to 127. Each fault is reported at once as
// "NAME:LINE: what is wrong", LINE being the line where its row begins. The records are only
// handed over when every row was sound.
//
// The first row is the header when it holds the column names (with or without "№"); otherwise
// it is a record. Values of the number column are not read: records keep the order of the rows.
// A UTF-8 byte order mark at the start is skipped; rows may end in CR LF, LF or CR; empty lines
// are skipped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/record_files.hpp"
#include "records/patient_record.hpp"

namespace exchange {

class csv_reader {
  public:
    using fault_report = std::function<void(std::string_view line)>;

    // `source_name` starts each report; `report` gets the report lines, without a line end.
    csv_reader(std::string source_name, fault_report report);

    void feed(std::string_view bytes);
    // The end of the input: reports a quote left open.
    void finish();

    bool sound() const noexcept { return faults_ == 0; }
    std::uint64_t faults() const noexcept { return faults_; }
    // The records of every row, once finished and sound; empty otherwise.
    record_runs take_records();

  private:
    enum class parse_state {
        between_rows,
        field_start,
        unquoted,
        quoted,
        after_quote,
        skipping_line
    };

    void parse(std::string_view bytes);
    void count_line_end(char byte) noexcept;
    void end_field();
    void end_row();
    void quoting_fault(std::string_view what);
    void take_row();
    bool is_header() const;
    void check_record(std::size_t first_column);
    std::string_view field(std::size_t column) const;
    void report(std::uint64_t line, std::string_view what);

    std::string source_name_;
    fault_report report_;
    parse_state state_ = parse_state::between_rows;
    bool byte_order_mark_checked_ = false;
    std::string held_start_;  // the first bytes, until they can be told from a byte order mark

    std::uint64_t line_ = 1;       // the line the next byte belongs to
    bool after_cr_ = false;        // the last byte was a CR, so an LF now ends no further line
    std::uint64_t row_line_ = 0;   // where the row in progress began
    std::uint64_t rows_seen_ = 0;  // rows ended so far, the header included
    std::size_t columns_ = 0;      // 4 or 5 once known, 0 before

    std::string row_bytes_;                // the fields of the row in progress, one after another
    std::vector<std::size_t> field_ends_;  // where each of them ends in row_bytes_

    std::uint64_t faults_ = 0;
    bool finished_ = false;
    record_runs records_;
};

}  // namespace exchange
