#pragma once
// CSV rows (see csv_export.hpp) parsed and handed to a table_reader, which checks them.
//
// The bytes are fed in pieces of any size. The encoding is told from the start: a byte order mark
// of UTF-8 (skipped) or UTF-16 (little or big endian: converted), otherwise UTF-8 when the first
// bytes beyond ASCII are UTF-8, and Windows-1251 when they are not (converted). The separator,
// a comma, a semicolon or a tab, is the one that makes the first line the header (or else a
// record of 4 or 5 columns). Rows may end in CR LF, LF or CR; empty lines are skipped.
//
// Quoting follows RFC 4180 strictly: a field is quoted when it begins with a quote, and then
// holds anything, a quote written twice; it ends at its closing quote, which the separator or a
// line end must follow. An unquoted field holds no quote. A quoting fault costs the rest of its
// line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/table_reader.hpp"
#include "text/utf8_conversion.hpp"

namespace exchange {

class csv_reader {
  public:
    explicit csv_reader(table_reader& table);

    void feed(std::string_view bytes);
    // The end of the input: reports a quote left open, and finishes the table.
    void finish();

    // What was found, once known: for the tests and the tool's own notes.
    std::optional<text::source_encoding> conversion() const noexcept { return converted_from_; }
    char separator() const noexcept { return separator_; }

  private:
    enum class parse_state {
        between_rows,
        field_start,
        unquoted,
        quoted,
        after_quote,
        skipping_line
    };

    void decide_encoding(bool at_end);
    void decoded(std::string_view utf8);
    void decide_separator(bool at_end);
    void set_separator(char separator);
    void parse(std::string_view bytes);
    void count_line_end(char byte) noexcept;
    void end_field();
    void end_row();
    void quoting_fault(std::string_view what);
    void take_row();

    table_reader& table_;

    bool encoding_known_ = false;
    std::string held_bytes_;  // the first bytes, until the encoding is told from them
    std::optional<text::utf8_conversion> conversion_;
    std::optional<text::source_encoding> converted_from_;
    std::string converted_;  // a piece in UTF-8, when the input is converted

    bool separator_known_ = false;
    std::string first_line_;  // the first bytes in UTF-8, until the separator is told from them
    char separator_ = ',';
    std::array<bool, 256> ends_unquoted_{};

    parse_state state_ = parse_state::between_rows;
    std::uint64_t line_ = 1;      // the line the next byte belongs to
    bool after_cr_ = false;       // the last byte was a CR, so an LF now ends no further line
    std::uint64_t row_line_ = 0;  // where the row in progress began

    std::string row_bytes_;                // the fields of the row in progress, one after another
    std::vector<std::size_t> field_ends_;  // where each of them ends in row_bytes_
    std::vector<cell> cells_;
    bool finished_ = false;
};

}  // namespace exchange
