#pragma once
// Workbooks made part by part for the tests, as any writer of xlsx might lay them out: a zip
// archive (libzip) of the named parts.

#include <map>
#include <string>

namespace exchange::testing {

using workbook_parts = std::map<std::string, std::string>;

// The archive of `parts`, as bytes.
std::string zipped(const workbook_parts& parts);

// The usual parts of a one-sheet workbook around `sheet_data` (the rows inside <sheetData>) and,
// when given, the shared strings (the <si> items inside <sst>).
workbook_parts one_sheet_workbook(const std::string& sheet_data,
                                  const std::string& shared_items = {});

// A part of the archive in the file `path`, as text; a test failure when there is none.
std::string part_of(const std::string& path, const std::string& name);

// The usual parts of an OpenDocument spreadsheet around `tables` (the <table:table> elements
// inside <office:spreadsheet>).
workbook_parts ods_workbook(const std::string& tables);

}  // namespace exchange::testing
