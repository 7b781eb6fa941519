/*
 * Reads the first sheet of an ods workbook out of its content.xml and hands the rows to a
 * table_reader. read_ods turns away an encrypted book and has parse_part drive content_reader,
 * whose events gather text into a cell, cells into a row, and pass the row on at its end as often
 * as it is repeated. Element depths tell the reader where it stands. The first refusal is kept as
 * text and stops the reading; read_ods throws it once parse_part has returned.
 */
#include "exchange/ods_import.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "exchange/cell_dates.hpp"
#include "exchange/sheet_bounds.hpp"
#include "exchange/workbook_fault.hpp"
#include "exchange/xml_stream.hpp"

namespace exchange {
namespace {

using text_view = std::string_view;

// Element prefixes are each file's own choice, so attributes are matched by these URIs, compared
// whole and with case.
constexpr text_view office_namespace = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr text_view table_namespace = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr text_view text_namespace = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// An attribute by local name in the namespace `uri` (another namespace may use the same name:
// "calcext:value-type" beside "office:value-type").
std::optional<text_view> attribute_in(const unsigned char** attributes, int count, text_view name,
                                      text_view uri) {
    // Each attribute takes five pointers: the local name at 0, the URI at 2, and the start and end
    // of the value at 3 and 4. The value's length comes from those two ends, not from a closing
    // zero. The view returned points into the parser's memory, so what must outlast the event has
    // to be copied.
    for (int i = 0; i < count; ++i) {
        const unsigned char** each = attributes + 5 * i;
        const auto view = [](const unsigned char* text) {
            // An attribute without a namespace may have a null URI, from which a string_view must
            // not be built.
            return text == nullptr ? text_view() : text_view(reinterpret_cast<const char*>(text));
        };
        if (view(each[0]) == name && view(each[2]) == uri) {
            return text_view(reinterpret_cast<const char*>(each[3]),
                             static_cast<std::size_t>(each[4] - each[3]));
        }
    }
    return std::nullopt;
}

// A repeat count ("1048576"); 1 when absent or not a number, at most `most`.
std::uint64_t repeat_count(std::optional<text_view> text, std::uint64_t most) {
    std::uint64_t count = 1;
    if (!text ||
        std::from_chars(text->data(), text->data() + text->size(), count).ec != std::errc() ||
        count == 0) {
        return 1;
    }
    return std::min(count, most);
}

// A state machine over nested elements. Depths count from 1, so 0 in `spreadsheet_depth_` or
// `skipped_depth_` means "not met" or "nothing skipped". A row's state is reset in start_row, a
// cell's in start_cell; `row_` and `column_` count what lies before the current place, hence the +
// 1 in messages.
class content_reader final : public part_reader {
  public:
    explicit content_reader(table_reader& table) : table_(table) {}

    void start(text_view name, const unsigned char** attributes, int count) override {
        // Counted before any early return, to pair with the decrement that `end` makes for each
        // element.
        ++depth_;
        if (name == "spreadsheet" && spreadsheet_depth_ == 0) {
            spreadsheet_depth_ = depth_;
            return;
        }
        if (spreadsheet_depth_ == 0) {
            return;
        }
        // Only a table directly inside the spreadsheet is a sheet. Later sheets are counted for
        // the outline, but their cells are not read.
        if (name == "table" && depth_ == spreadsheet_depth_ + 1) {
            ++sheets_;
            if (sheets_ == 1) {
                in_first_table_ = true;
                table_depth_ = depth_;
                sheet_name_ = std::string(
                    attribute_in(attributes, count, "name", table_namespace).value_or(""));
            }
            return;
        }
        if (!in_first_table_ || skipped_depth_ != 0) {
            return;
        }
        if (name == "table") {
            skipped_depth_ = depth_;  // a table inside a cell: not the sheet's
        } else if (name == "table-row") {
            start_row(attribute_in(attributes, count, "number-rows-repeated", table_namespace));
        } else if (name == "table-cell" || name == "covered-table-cell") {
            start_cell(attributes, count);
        } else if (!in_cell_) {
            return;
        } else if (name == "annotation") {
            skipped_depth_ = depth_;  // a comment on the cell
        } else if (name == "p" || name == "h") {
            // Paragraphs of one cell are joined by a line end, put before the second and later
            // ones so that none trails: two paragraphs "a" and "b" give "a\nb".
            if (paragraphs_++ > 0 && !taken_value_) {
                add_text("\n");
            }
            in_paragraph_ = true;
            after_blank_ = true;
        } else if (taken_value_) {
            return;
        } else if (name == "s") {
            // One blank when the count is absent. The cap is one byte above the cell's limit:
            // enough for add_text to refuse the cell, without first building a string of whatever
            // size the file asks for.
            const std::uint64_t blanks = repeat_count(
                attribute_in(attributes, count, "c", text_namespace), most_cell_bytes + 1);
            add_text(std::string(blanks, ' '));
            after_blank_ = false;
        } else if (name == "tab") {
            add_text("\t");
        } else if (name == "line-break") {
            add_text("\n");
        }
    }

    void end(text_view name) override {
        // The element that began the skipping ends it and gets no other handling. Inside it only
        // the depth changes, so the rows, cells and paragraphs of a nested table or a comment do
        // not close those of the sheet.
        if (skipped_depth_ == depth_) {
            skipped_depth_ = 0;
        } else if (in_first_table_ && skipped_depth_ == 0) {
            if (depth_ == table_depth_) {
                in_first_table_ = false;
            } else if (name == "table-cell" || name == "covered-table-cell") {
                end_cell();
            } else if (name == "table-row") {
                end_row();
            } else if (name == "p" || name == "h") {
                in_paragraph_ = false;
            }
        }
        --depth_;
    }

    // Collapses blanks while copying: " a \n b" becomes "a b". `after_blank_` is a member, not a
    // local, so a run of blanks split between two calls still gives one. A single blank at the
    // paragraph's end is kept.
    void characters(text_view text) override {
        if (!in_cell_ || skipped_depth_ != 0 || !in_paragraph_ || taken_value_) {
            return;
        }
        // Blanks, tabs and line ends in a paragraph's text are one blank, none at its start.
        std::size_t begin = 0;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char byte = text[at];
            if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') {
                after_blank_ = false;
                continue;
            }
            add_text(text.substr(begin, at - begin));
            if (!after_blank_) {
                add_text(" ");
            }
            after_blank_ = true;
            begin = at + 1;
        }
        add_text(text.substr(begin));
    }

    bool wants_more() const override { return refusal_.empty() && !table_.stopped(); }

    const std::string& refusal() const noexcept { return refusal_; }
    workbook_outline outline() const { return {sheet_name_, sheets_}; }

  private:
    void start_row(std::optional<text_view> repeated) {
        // Capped one above the limit, so that end_row can still tell too many rows from just
        // enough; start_cell does the same with columns.
        row_repeats_ = repeat_count(repeated, most_sheet_rows + 1);
        row_cells_.clear();
        row_kinds_.clear();
        column_ = 0;
        row_bytes_ = 0;
    }

    void start_cell(const unsigned char** attributes, int count) {
        in_cell_ = true;
        paragraphs_ = 0;
        in_paragraph_ = false;
        value_.clear();
        taken_value_ = false;
        cell_repeats_ = repeat_count(
            attribute_in(attributes, count, "number-columns-repeated", table_namespace),
            most_columns + 1);
        const text_view type =
            attribute_in(attributes, count, "value-type", office_namespace).value_or("");
        const bool formula =
            attribute_in(attributes, count, "formula", table_namespace).has_value();
        const auto office = [&](text_view name) {
            return attribute_in(attributes, count, name, office_namespace);
        };
        kind_ = cell_kind::text;
        // A typed value is taken from its attribute, since the paragraphs hold only the displayed
        // form: "1 234,50" may stand for 1234.5. When the attribute is missing the value is empty,
        // and the paragraphs are still passed over.
        if (type == "float" || type == "percentage" || type == "currency") {
            kind_ = cell_kind::number;
            take_value(office("value").value_or(""));
        } else if (type == "date") {
            kind_ = cell_kind::date;
            take_value(iso_date_text(office("date-value").value_or("")));
        } else if (type == "time") {
            kind_ = cell_kind::date;
            take_value(iso_time_text(office("time-value").value_or("")));
        } else if (type == "boolean") {
            kind_ = cell_kind::boolean;
            take_value(office("boolean-value").value_or(""));
        } else if (const auto string = office("string-value")) {
            take_value(*string);
        }
        // Set after the type has been handled, so a formula keeps its computed value but is
        // reported as a formula. The kind also keeps a formula with an empty result from being
        // dropped in end_cell.
        if (formula) {
            kind_ = cell_kind::formula;
        }
    }

    void take_value(text_view value) {
        add_text(value);
        taken_value_ = true;
    }

    void add_text(text_view text) {
        // Tested before appending, so `value_` does not grow past the limit; the text that would
        // cross it is left out whole.
        if (value_.size() + text.size() > most_cell_bytes) {
            refuse("строка " + std::to_string(row_ + 1) + ", столбец " +
                   std::to_string(column_ + 1) + ": в ячейке больше " +
                   std::to_string(most_cell_bytes) + " байт, а в запись входит не больше " +
                   std::to_string(longest_field_bytes) + ": книга не читается");
            return;
        }
        value_.append(text);
    }

    void end_cell() {
        in_cell_ = false;
        const std::uint64_t repeats = cell_repeats_;
        // Empty cells only move `column_` on, so the long empty tail of a row costs nothing and is
        // not refused. The sum is capped one past the last column, which makes a value standing
        // after such a tail fail the check below.
        if (value_.empty() && kind_ != cell_kind::formula) {
            column_ = std::min<std::uint64_t>(column_ + repeats, most_columns + 1);
            return;  // empty, however often repeated
        }
        if (column_ + repeats > most_columns) {
            refuse("строка " + std::to_string(row_ + 1) + ": в ней больше " +
                   std::to_string(most_columns) + " столбцов");
            return;
        }
        // The size is reckoned before the copies are made, so a long value repeated over many
        // columns is refused without filling memory.
        row_bytes_ += value_.size() * repeats;
        if (row_bytes_ > most_row_bytes) {
            refuse("строка " + std::to_string(row_ + 1) + ": в ней больше " +
                   std::to_string(most_row_bytes) +
                   " байт текста, много больше, чем входит в запись: книга не читается");
            return;
        }
        // Fills the gap left by empty cells: with one value stored and three empty cells passed,
        // `column_` is 4, so the row grows to 4 entries and the new value lands at index 4.
        row_cells_.resize(column_, std::string());
        row_kinds_.resize(column_, cell_kind::text);
        for (std::uint64_t k = 0; k < repeats; ++k) {
            row_cells_.push_back(value_);
            row_kinds_.push_back(kind_);
        }
        column_ += repeats;
    }

    void end_row() {
        if (!refusal_.empty()) {
            return;
        }
        // The row number still moves on, so later rows keep the numbers they have in the sheet: a
        // value after four empty rows is reported as row 5.
        if (row_cells_.empty()) {
            row_ = std::min(row_ + row_repeats_, most_sheet_rows);
            return;  // empty rows are passed over, however many
        }
        if (row_ + row_repeats_ > most_sheet_rows) {
            refuse("строка " + std::to_string(row_ + 1) + " повторена " +
                   std::to_string(row_repeats_) + " раз: в листе не бывает больше " +
                   std::to_string(most_sheet_rows) + " строк");
            return;
        }
        cells_.clear();
        for (std::size_t column = 0; column < row_cells_.size(); ++column) {
            cells_.push_back({row_cells_[column], row_kinds_[column]});
        }
        // The same cells are handed over for each repeat under a new number, counted from 1. The
        // table may stop in the middle, so it is asked before each row.
        for (std::uint64_t k = 0; k < row_repeats_ && !table_.stopped(); ++k) {
            table_.row(++row_, cells_);
        }
    }

    void refuse(std::string what) {
        // Keeps the first refusal, as a later one may be no more than its consequence.
        if (refusal_.empty()) {
            refusal_ = std::move(what);
        }
    }

    // Held by reference: the table must outlive the reader.
    table_reader& table_;
    std::string refusal_;
    int depth_ = 0;
    int spreadsheet_depth_ = 0;
    int table_depth_ = 0;
    int skipped_depth_ = 0;  // an element whose content is not the sheet's cells
    bool in_first_table_ = false;
    std::size_t sheets_ = 0;
    std::string sheet_name_;

    std::uint64_t row_ = 0;  // the rows before the one being read
    std::uint64_t row_repeats_ = 1;
    std::vector<std::string> row_cells_;
    std::vector<cell_kind> row_kinds_;
    std::vector<cell> cells_;
    std::uint64_t column_ = 0;
    std::size_t row_bytes_ = 0;

    bool in_cell_ = false;
    std::uint64_t cell_repeats_ = 1;
    cell_kind kind_ = cell_kind::text;
    std::string value_;
    bool taken_value_ = false;  // the value is the cell's attribute, not its paragraphs
    int paragraphs_ = 0;
    bool in_paragraph_ = false;
    bool after_blank_ = true;
};

}  // namespace

workbook_outline read_ods(const zip_reading& source, table_reader& table) {
    // A missing manifest is no fault here, as it is read only for signs of encryption. This comes
    // before content.xml, whose encrypted bytes would otherwise be reported as broken XML.
    if (const auto manifest = source.find("META-INF/manifest.xml")) {
        const std::string start = source.start_of(*manifest, "META-INF/manifest.xml", 1 << 20);
        if (start.find("encryption-data") != std::string::npos) {
            throw workbook_fault("книга зашифрована (защищена паролем)");
        }
    }
    const std::string name = "content.xml";
    const std::optional<std::uint64_t> index = source.find(name);
    if (!index) {
        throw workbook_fault("в книге нет части content.xml");
    }
    content_reader reader(table);
    parse_part(source, *index, name, reader);
    // Asked before the sheets are counted, so that the reader's own message wins over the general
    // one.
    if (!reader.refusal().empty()) {
        throw workbook_fault(reader.refusal());
    }
    if (reader.outline().sheets == 0) {
        throw workbook_fault("в книге нет ни одного листа");
    }
    return reader.outline();
}

// Names the format by its usual file extension where one is listed; another kind keeps its own
// word, so "chart" gives "OpenDocument chart".
std::string opendocument_refusal(std::string_view kind) {
    const std::string name = kind == "text"                   ? "odt"
                             : kind == "presentation"         ? "odp"
                             : kind == "graphics"             ? "odg"
                             : kind == "spreadsheet-template" ? "ots"
                                                              : "OpenDocument " + std::string(kind);
    return "формат " + name + " не поддерживается: сохраните лист как xlsx или ods";
}

}  // namespace exchange
