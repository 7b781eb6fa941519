#pragma once
// The first sheet of an OpenDocument spreadsheet (ods) read into a table_reader, as an xlsx
// workbook's is: content.xml's first table, its rows and cells as a stream. Cells hold text
// (their paragraphs joined by line breaks, runs of blanks as the format writes them), numbers
// (float, percentage, currency), dates and times, truth values and formulas, handed on as such.
// Repeated rows and cells are handed on as often as they are repeated, within the bounds of
// sheet_bounds.hpp; empty ones only move the count on, however many they are. The rows of the
// sheet, counted from 1 as the spreadsheet shows them, are the lines of the reports.

#include <string>
#include <string_view>

#include "exchange/table_reader.hpp"
#include "exchange/xlsx_import.hpp"
#include "exchange/zip_reading.hpp"

namespace exchange {

// The content of an ods archive's first member, "mimetype".
inline constexpr std::string_view ods_media_type = "application/vnd.oasis.opendocument.spreadsheet";

// Reads the spreadsheet of `source`; throws workbook_fault or std::bad_alloc.
workbook_outline read_ods(const zip_reading& source, table_reader& table);

// The refusal of another OpenDocument file, its media type's end being `kind` ("text").
std::string opendocument_refusal(std::string_view kind);

}  // namespace exchange
