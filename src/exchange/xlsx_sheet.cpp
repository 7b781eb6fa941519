#include "exchange/xlsx_sheet.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "exchange/cell_dates.hpp"
#include "exchange/sheet_bounds.hpp"
#include "exchange/workbook_fault.hpp"
#include "exchange/xml_stream.hpp"

namespace exchange {
namespace {

using text_view = std::string_view;

// A cell reference's column ("B7" is 1), or nothing when the reference has no letters.
std::optional<std::size_t> column_of(text_view reference) {
    std::size_t column = 0;
    std::size_t letters = 0;
    for (const char byte : reference) {
        if (byte < 'A' || byte > 'Z') {
            break;
        }
        column = column * 26 + static_cast<std::size_t>(byte - 'A' + 1);
        if (++letters > 3) {
            return std::nullopt;  // past XFD
        }
    }
    if (letters == 0 || column > most_columns) {
        return std::nullopt;
    }
    return column - 1;
}

bool is_xml_blank(char byte) noexcept {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

std::optional<std::uint64_t> whole_number(text_view text) {
    while (!text.empty() && is_xml_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_xml_blank(text.back())) {
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The cells of <sheetData>'s rows, to the table.
class sheet_reader final : public part_reader {
  public:
    sheet_reader(const shared_strings& shared, const number_styles& styles, table_reader& table)
        : shared_(shared), styles_(styles), table_(table) {}

    void start(text_view name, const unsigned char** attributes, int count) override {
        ++depth_;
        if (name == "sheetData") {
            if (data_depth_ != 0) {
                note_misplaced("лист внутри листа");
            }
            data_depth_ = depth_;
            in_data_ = true;
        } else if (!in_data_) {
            return;
        } else if (name == "row") {
            if (depth_ != data_depth_ + 1) {
                note_misplaced("строка листа внутри другого элемента");
            }
            start_row(attribute(attributes, count, "r"));
        } else if (name == "c") {
            start_cell(attribute(attributes, count, "r"), attribute(attributes, count, "t"),
                       attribute(attributes, count, "s"));
        } else if (!in_cell_) {
            return;
        } else if (name == "v") {
            in_value_ = true;
        } else if (name == "t") {
            in_value_ = in_guide_ == 0;
        } else if (name == "f") {
            formula_ = true;
        } else if (name == "rPh") {
            ++in_guide_;
        }
    }
    void end(text_view name) override {
        --depth_;
        if (!in_data_) {
            return;
        }
        if (name == "c") {
            end_cell();
        } else if (name == "v" || name == "t") {
            in_value_ = false;
        } else if (name == "row") {
            end_row();
        } else if (name == "rPh") {
            --in_guide_;
        } else if (name == "sheetData") {
            in_data_ = false;
        }
    }
    void characters(text_view text) override {
        if (!in_value_) {
            return;
        }
        if (value_.size() + text.size() > most_cell_bytes) {
            refuse("строка " + std::to_string(row_) + ", столбец " + std::to_string(column_ + 1) +
                   ": в ячейке больше " + std::to_string(most_cell_bytes) +
                   " байт, а в запись входит не больше " + std::to_string(longest_field_bytes) +
                   ": книга не читается");
            return;
        }
        value_.append(text);
    }
    bool wants_more() const override {
        return misplaced_.empty() && refusal_.empty() && !table_.stopped();
    }

    // What stood out of place, when something did: the sheet is not read.
    const std::string& misplaced() const noexcept { return misplaced_; }
    // What went past the bounds of a real sheet, when something did: the sheet is not read.
    const std::string& refusal() const noexcept { return refusal_; }

  private:
    enum class stored { number, shared, inline_text, text, boolean, error, date };

    void start_row(std::optional<text_view> number) {
        const std::optional<std::uint64_t> given = number ? whole_number(*number) : std::nullopt;
        row_ = given.value_or(row_ + 1);
        if (row_ > most_sheet_rows) {
            refuse("строка " + std::to_string(row_) + ": в листе не бывает больше " +
                   std::to_string(most_sheet_rows) + " строк");
        }
        next_column_ = 0;
        last_column_.reset();
        row_fault_.clear();
        row_bytes_ = 0;
    }

    void start_cell(std::optional<text_view> reference, std::optional<text_view> type,
                    std::optional<text_view> style) {
        in_cell_ = true;
        formula_ = false;
        value_.clear();
        column_ = (reference ? column_of(*reference) : std::nullopt).value_or(next_column_);
        next_column_ = column_ + 1;
        const text_view kind = type.value_or("n");
        stored_ = kind == "s"           ? stored::shared
                  : kind == "inlineStr" ? stored::inline_text
                  : kind == "str"       ? stored::text
                  : kind == "b"         ? stored::boolean
                  : kind == "e"         ? stored::error
                  : kind == "d"         ? stored::date
                                        : stored::number;
        const std::optional<std::uint64_t> index = style ? whole_number(*style) : std::nullopt;
        if (stored_ == stored::number && index && styles_.is_date(*index)) {
            stored_ = stored::date;
            serial_ = true;
        } else {
            serial_ = false;
        }
    }

    void end_cell() {
        in_cell_ = false;
        in_value_ = false;
        cell_kind kind = cell_kind::text;
        text_view value = value_;
        switch (stored_) {
            case stored::shared: {
                const std::optional<std::uint64_t> index = whole_number(value);
                const std::optional<text_view> text =
                    index ? shared_.at(static_cast<std::size_t>(*index)) : std::nullopt;
                if (!text) {
                    if (row_fault_.empty()) {
                        row_fault_ = "ячейка ссылается на общую строку «" + value_ +
                                     "», а их в книге " + std::to_string(shared_.ends.size());
                    }
                    return;
                }
                value = *text;
                break;
            }
            case stored::inline_text:
            case stored::text:
                break;
            case stored::number:
                kind = cell_kind::number;
                break;
            case stored::boolean:
                kind = cell_kind::boolean;
                break;
            case stored::error:
                kind = cell_kind::error;
                break;
            case stored::date:
                kind = cell_kind::date;
                if (!value_.empty()) {
                    value_ = serial_ ? serial_date_text(value_, styles_.date1904).value_or(value_)
                                     : iso_date_text(value_);
                    value = value_;
                }
                break;
        }
        if (formula_) {
            kind = cell_kind::formula;
        }
        if (value.empty() && kind != cell_kind::formula) {
            return;  // a cell with a style only: empty
        }
        row_bytes_ += value.size();
        if (row_bytes_ > most_row_bytes) {
            refuse("строка " + std::to_string(row_) + ": в ней больше " +
                   std::to_string(most_row_bytes) +
                   " байт текста, много больше, чем входит в запись: книга не читается");
            return;
        }
        if (column_ >= row_values_.size()) {
            row_values_.resize(column_ + 1);
            row_kinds_.resize(column_ + 1, cell_kind::text);
        }
        // Columns skipped since the last cell are empty texts.
        const std::size_t first_unset = last_column_ ? *last_column_ + 1 : 0;
        for (std::size_t skipped = first_unset; skipped < column_; ++skipped) {
            row_values_[skipped].clear();
            row_kinds_[skipped] = cell_kind::text;
        }
        row_values_[column_].assign(value);
        row_kinds_[column_] = kind;
        last_column_ = last_column_ ? std::max(*last_column_, column_) : column_;
    }

    void end_row() {
        if (!refusal_.empty()) {
            return;
        }
        if (!row_fault_.empty()) {
            table_.fault(row_, row_fault_);
            return;
        }
        if (!last_column_) {
            return;  // an empty row is passed over, as an empty line of CSV
        }
        cells_.clear();
        for (std::size_t column = 0; column <= *last_column_; ++column) {
            cells_.push_back({row_values_[column], row_kinds_[column]});
        }
        table_.row(row_, cells_);
    }

    void refuse(std::string what) {
        if (refusal_.empty()) {
            refusal_ = std::move(what);
        }
    }

    void note_misplaced(std::string what) {
        if (misplaced_.empty()) {
            misplaced_ = std::move(what);
        }
    }

    const shared_strings& shared_;
    const number_styles& styles_;
    table_reader& table_;
    std::string misplaced_;
    std::string refusal_;
    int depth_ = 0;
    int data_depth_ = 0;
    bool in_data_ = false;
    bool in_cell_ = false;
    bool in_value_ = false;
    bool formula_ = false;
    bool serial_ = false;  // a date stored as a number of days
    int in_guide_ = 0;
    stored stored_ = stored::number;
    std::uint64_t row_ = 0;
    std::size_t row_bytes_ = 0;
    std::size_t column_ = 0;
    std::size_t next_column_ = 0;
    std::optional<std::size_t> last_column_;
    std::string value_;
    std::vector<std::string> row_values_;
    std::vector<cell_kind> row_kinds_;
    std::vector<cell> cells_;
    std::string row_fault_;
};

}  // namespace

void read_sheet(const sheet_source& source, const std::string& name, const shared_strings& shared,
                const number_styles& styles, table_reader& table) {
    sheet_reader reader(shared, styles, table);
    xml_stream stream(reader, name);
    source([&](text_view bytes) { return stream.feed(bytes); });
    stream.finish(true);
    if (!reader.refusal().empty()) {
        throw workbook_fault(reader.refusal());
    }
    if (!reader.misplaced().empty()) {
        throw workbook_fault("часть " + name + ": " + reader.misplaced());
    }
}

}  // namespace exchange
