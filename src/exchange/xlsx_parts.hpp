#pragma once
// The parts of the exported workbook as XML text: the small fixed parts of the package, and the
// one sheet written as three runs of bytes (its start with the header row, the rows of records,
// its end) so that the rows can be written in pieces at once and joined in order.
//
// The sheet has the columns of csv_columns.hpp, the header row bold (style 1) and frozen, the
// columns wide enough to read. Names and diagnoses are inline strings in text-formatted cells
// (style 2), in columns formatted as text too (what is typed there later stays text), never a
// number, a date or a formula; the record number, the year and the district are numbers.

#include <cstdint>
#include <span>
#include <string_view>

#include "exchange/byte_buffer.hpp"
#include "records/patient_record.hpp"

namespace exchange {

struct package_part {
    const char* name;
    std::string_view xml;
    bool stored = false;  // not compressed (the mimetype of an OpenDocument file)
};

// How a kind of workbook is laid out: its fixed parts, in their order in the archive, then its
// one long part of rows, made as three runs of bytes.
struct workbook_layout {
    std::span<const package_part> (*fixed_parts)() noexcept;
    const char* sheet_part_name;
    void (*sheet_start)(std::uint64_t records, byte_buffer& out);
    void (*sheet_rows)(std::span<const records::patient_record> records, std::uint64_t first_number,
                       byte_buffer& out);
    void (*sheet_end)(byte_buffer& out);
};

// Every part but the sheet: content types, relationships, the workbook and its styles.
std::span<const package_part> fixed_parts() noexcept;

// The sheet's part name, as the workbook's relationships name it.
inline constexpr const char* sheet_part_name = "xl/worksheets/sheet1.xml";

// The sheet up to its first record: the view, the columns and the header row. `records` is
// how many rows of records follow, for the sheet's stated extent.
void sheet_start(std::uint64_t records, byte_buffer& out);

// One row per record, numbered from `first_number` on (row `first_number + 1` of the sheet).
// A length byte above its field's maximum is read as the maximum, as the program reads it.
void sheet_rows(std::span<const records::patient_record> records, std::uint64_t first_number,
                byte_buffer& out);

// The sheet after its last record.
void sheet_end(byte_buffer& out);

// The xlsx workbook's layout: the parts above.
const workbook_layout& xlsx_layout() noexcept;

}  // namespace exchange
