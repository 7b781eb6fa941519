#pragma once
// The parts of the exported OpenDocument spreadsheet (ods) as XML text, laid out as
// xlsx_parts.hpp lays out the xlsx workbook's: the small fixed parts (the mimetype first and
// uncompressed, the manifest, the styles and the settings), and content.xml, which holds the one
// sheet, as three runs of bytes.
//
// The sheet has the columns of csv_columns.hpp, the header row bold and frozen (settings.xml),
// the columns wide enough to read. Names and diagnoses are string cells in columns whose cells
// are formatted as text, never a number, a date or a formula; the record number, the year and
// the district are float cells. Runs of blanks are written as the format keeps them (text:s).
// It prints landscape, one page wide, with the header row repeated on every page (a header-row
// group) and the page's number in the footer.

#include "exchange/xlsx_parts.hpp"

namespace exchange {

const workbook_layout& ods_layout() noexcept;

}  // namespace exchange
