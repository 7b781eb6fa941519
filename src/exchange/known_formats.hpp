#pragma once
// Files that are neither a workbook this tool reads (xlsx, ods: zip archives) nor CSV, told by
// their first bytes, so that the import refuses them by name instead of reading them as CSV: the
// old binary workbook (xls), the flat XML spreadsheet (fods), a PDF and the like.

#include <optional>
#include <string>
#include <string_view>

namespace exchange {

// The refusal of an input that begins with `start`, or nothing when it may be CSV (or a zip
// archive, which the workbook reader tells apart). "формат xls не поддерживается: ..."
std::optional<std::string> unsupported_format(std::string_view start);

}  // namespace exchange
