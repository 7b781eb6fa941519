#pragma once
// The first sheet of an xlsx workbook read into a table_reader, row by row: libzip opens the
// archive, libxml2 reads its parts as a stream. The parts are found the way the format says:
// the package's relationships name the workbook, the workbook names its first sheet, and the
// workbook's relationships name the sheet's file and the shared strings. Cells hold shared
// strings, inline strings or numbers; a formula, a truth value, an error or a date is handed on
// as such, for the table to refuse where it wants a text or a number. The row numbers of the
// sheet are the lines of the reports.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "exchange/table_reader.hpp"
#include "exchange/workbook_fault.hpp"
#include "exchange/xlsx_sheet.hpp"

namespace exchange {

// What a workbook's first bytes are: the signature of a zip archive's first entry.
bool looks_like_workbook(std::string_view start) noexcept;

// Reads the workbook held in `bytes`; the table is not finished. Throws workbook_fault or
// std::bad_alloc. The sheet's rows are cut into pieces of about `piece_bytes` for parsers on
// several processors (see xlsx_sheet.hpp); the result does not depend on their size.
void read_workbook(std::string_view bytes, table_reader& table,
                   std::size_t piece_bytes = sheet_piece_bytes);

}  // namespace exchange
