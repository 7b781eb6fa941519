#pragma once
// A workbook's sheet read row by row into a table_reader, in one pass of one parser, within the
// bounds of sheet_bounds.hpp: a cell or a row longer than a register's many times over is
// refused at once. A number in a cell whose style shows a date or a time is handed on as a date,
// written as the operator typed it.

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

// What the workbook's styles and settings say of its numbers.
struct number_styles {
    std::vector<bool> shows_date;  // by cell style (the index of the cell's s="")
    bool date1904 = false;

    bool is_date(std::size_t style) const { return style < shows_date.size() && shows_date[style]; }
};

// Hands the sheet's bytes, a block at a time, to its argument until that returns false.
using sheet_bytes = std::function<bool(std::string_view)>;
using sheet_source = std::function<void(const sheet_bytes&)>;

// Reads the sheet `name` from `source` into `table` (not finished); throws workbook_fault.
void read_sheet(const sheet_source& source, const std::string& name, const shared_strings& shared,
                const number_styles& styles, table_reader& table);

}  // namespace exchange
