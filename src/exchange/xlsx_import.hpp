#pragma once
// The first sheet of a workbook, xlsx or OpenDocument (ods) as its content shows, read into a
// table_reader row by row: libzip opens the archive, libxml2 reads its parts as a stream. For
// xlsx the parts are found the way the format says: the package's relationships name the
// workbook, the workbook names its first sheet, and the workbook's relationships name the
// sheet's file, the shared strings and the styles. Cells hold shared strings, inline strings or
// numbers; a formula, a truth value, an error or a date (a date type, or a number whose style
// shows a date or a time) is handed on as such, for the table to refuse where it wants a text or
// a number. The row numbers of the sheet are the lines of the reports. An ods is read by
// ods_import.hpp.

#include <cstddef>
#include <string>
#include <string_view>

#include "exchange/table_reader.hpp"
#include "exchange/workbook_fault.hpp"
#include "exchange/xlsx_sheet.hpp"

namespace exchange {

// What a workbook's first bytes are: the signature of a zip archive's first entry.
bool looks_like_workbook(std::string_view start) noexcept;

// Which sheet was read: the first, of `sheets`.
struct workbook_outline {
    std::string sheet_name;
    std::size_t sheets = 0;
};

// Reads the workbook held in `bytes`; the table is not finished. Throws workbook_fault (also for
// an archive that is neither an xlsx nor an ods workbook) or std::bad_alloc.
workbook_outline read_workbook(std::string_view bytes, table_reader& table);

}  // namespace exchange
