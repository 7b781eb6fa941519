#pragma once
// The bounds of a real sheet, past which a workbook is refused at once rather than read: what
// a register can hold, many times over. They keep the reading of any input linear in time and
// bounded in memory by its largest row and its shared strings.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "records/patient_record.hpp"

namespace exchange {

// A sheet holds at most 1,048,576 rows, the header among them.
inline constexpr std::uint64_t most_sheet_rows = 1048576;

// An unpacked part: 64 times the largest register a sheet holds, and never more than 4 GiB.
inline constexpr std::uint64_t most_part_bytes =
    std::min<std::uint64_t>(64ull * (most_sheet_rows - 1) * records::record_size, 4ull << 30);
// A part that unpacks to more than `packing_checked_from` may be packed less than this many times:
// a sheet packs some 5 to 20 times, one of identical records up to some 230 times, blanks or one
// letter repeated some 1,000 times.
inline constexpr std::uint64_t most_packing_ratio = 400;
inline constexpr std::uint64_t packing_checked_from = 1 << 20;

// A record's longest text in UTF-8 (three bytes a character at most), and a cell and a row's
// texts 64 times that.
inline constexpr std::size_t longest_field_bytes = 3 * records::full_name_max;
inline constexpr std::size_t most_cell_bytes = 64 * longest_field_bytes;
inline constexpr std::size_t most_row_bytes = 4 * most_cell_bytes;
// The columns of a sheet (XFD), and how many of them a row may fill before it is refused.
inline constexpr std::size_t most_columns = 16384;

// The shared strings of a workbook: one for every cell of the largest register, and their texts
// as long as a register's texts can be, many times over.
inline constexpr std::size_t most_shared_strings = 5 * most_sheet_rows;
inline constexpr std::size_t most_shared_bytes = 512u << 20;

}  // namespace exchange
