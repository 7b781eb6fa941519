#pragma once
// A workbook's sheet read row by row into a table_reader. The sheet's XML is long (some 280 bytes
// a record), so it is cut at row ends into pieces that parsers on several processors read at
// once; their rows reach the table in the sheet's order, so the result and the reports are those
// of one reading from start to end. A sheet laid out otherwise than such a cut allows (a comment,
// a processing instruction or a CDATA section among the rows) is read from start to end, and so
// is the rest of a sheet from a piece that the parser cannot read to its end on its own.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/table_reader.hpp"

namespace exchange {

// The workbook's shared strings, one after another in `texts`, each ending where `ends` says.
struct shared_strings {
    std::string texts;
    std::vector<std::size_t> ends;

    std::optional<std::string_view> at(std::size_t index) const {
        if (index >= ends.size()) {
            return std::nullopt;
        }
        const std::size_t begin = index == 0 ? 0 : ends[index - 1];
        return std::string_view(texts).substr(begin, ends[index] - begin);
    }
};

// Hands the sheet's bytes, a block at a time, to its argument until that returns false.
using sheet_bytes = std::function<bool(std::string_view)>;
using sheet_source = std::function<void(const sheet_bytes&)>;

// The size of the pieces the rows are cut into (about 15,000 rows).
inline constexpr std::size_t sheet_piece_bytes = 4 << 20;

// Reads the sheet `name` from `source` into `table` (not finished); throws workbook_fault.
void read_sheet(const sheet_source& source, const std::string& name, const shared_strings& shared,
                table_reader& table, std::size_t piece_bytes = sheet_piece_bytes);

}  // namespace exchange
