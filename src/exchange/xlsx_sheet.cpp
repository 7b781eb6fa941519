#include "exchange/xlsx_sheet.hpp"

#include <libxml/parser.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <span>
#include <thread>
#include <utility>

#include "exchange/workbook_fault.hpp"
#include "exchange/xml_stream.hpp"

namespace exchange {
namespace {

using text_view = std::string_view;

// The start of the sheet up to its rows is looked for in this much of it.
constexpr std::size_t prologue_enough = 8 << 20;

// ---- Rows as the sheet gives them ----

// Where a sheet's rows go: their number as the sheet gives it (none: the one after the last).
class row_sink {
  public:
    virtual ~row_sink() = default;
    virtual void row(std::optional<std::uint64_t> given, std::span<const cell> cells) = 0;
    virtual void fault(std::optional<std::uint64_t> given, std::string_view what) = 0;
    virtual bool wants_more() const { return true; }
};

// Rows straight into the table, numbered.
class table_sink final : public row_sink {
  public:
    explicit table_sink(table_reader& table) : table_(table) {}

    void row(std::optional<std::uint64_t> given, std::span<const cell> cells) override {
        table_.row(number(given), cells);
    }
    void fault(std::optional<std::uint64_t> given, std::string_view what) override {
        table_.fault(number(given), what);
    }
    bool wants_more() const override { return !table_.stopped(); }

  private:
    std::uint64_t number(std::optional<std::uint64_t> given) {
        last_ = given.value_or(last_ + 1);
        return last_;
    }

    table_reader& table_;
    std::uint64_t last_ = 0;
};

// The rows of one piece, kept to be handed on in the sheet's order.
class kept_rows final : public row_sink {
  public:
    void row(std::optional<std::uint64_t> given, std::span<const cell> cells) override {
        rows_.push_back({given, cells_.size(), cells.size(), false});
        for (const cell& each : cells) {
            cells_.push_back({values_.size(), each.value.size(), each.kind});
            values_.append(each.value);
        }
    }
    void fault(std::optional<std::uint64_t> given, std::string_view what) override {
        rows_.push_back({given, cells_.size(), 1, true});
        cells_.push_back({values_.size(), what.size(), cell_kind::text});
        values_.append(what);
    }

    void hand_on(row_sink& to) const {
        std::vector<cell> cells;
        for (const kept_row& each : rows_) {
            cells.clear();
            for (std::size_t k = 0; k < each.cell_count; ++k) {
                const kept_cell& kept = cells_[each.first_cell + k];
                cells.push_back({text_view(values_).substr(kept.begin, kept.size), kept.kind});
            }
            if (each.fault) {
                to.fault(each.given, cells.front().value);
            } else {
                to.row(each.given, cells);
            }
            if (!to.wants_more()) {
                return;
            }
        }
    }

  private:
    struct kept_row {
        std::optional<std::uint64_t> given;
        std::size_t first_cell;
        std::size_t cell_count;
        bool fault;
    };
    struct kept_cell {
        std::size_t begin;
        std::size_t size;
        cell_kind kind;
    };

    std::vector<kept_row> rows_;
    std::vector<kept_cell> cells_;
    std::string values_;
};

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
    if (letters == 0) {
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

// The cells of <sheetData>'s rows, to a sink.
class sheet_reader final : public part_reader {
  public:
    sheet_reader(const shared_strings& shared, row_sink& sink) : shared_(shared), sink_(sink) {}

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
            // A row anywhere but in <sheetData> itself has no place in a sheet; refused, it
            // also keeps the sheet's pieces reading as the whole does.
            if (depth_ != data_depth_ + 1) {
                note_misplaced("строка листа внутри другого элемента");
            }
            start_row(attribute(attributes, count, "r"));
        } else if (name == "c") {
            start_cell(attribute(attributes, count, "r"), attribute(attributes, count, "t"));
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
        if (in_value_) {
            value_.append(text);
        }
    }
    bool wants_more() const override { return misplaced_.empty() && sink_.wants_more(); }

    // What stood out of place, when something did: the sheet is not read.
    const std::string& misplaced() const noexcept { return misplaced_; }

  private:
    enum class stored { number, shared, inline_text, text, boolean, error, date };

    void start_row(std::optional<text_view> number) {
        given_ = number ? whole_number(*number) : std::nullopt;
        next_column_ = 0;
        last_column_.reset();
        row_fault_.clear();
    }

    void start_cell(std::optional<text_view> reference, std::optional<text_view> type) {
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
                break;
        }
        if (formula_) {
            kind = cell_kind::formula;
        }
        if (value.empty() && kind != cell_kind::formula) {
            return;  // a cell with a style only: empty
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
        if (!row_fault_.empty()) {
            sink_.fault(given_, row_fault_);
            return;
        }
        if (!last_column_) {
            return;  // an empty row is passed over, as an empty line of CSV
        }
        cells_.clear();
        for (std::size_t column = 0; column <= *last_column_; ++column) {
            cells_.push_back({row_values_[column], row_kinds_[column]});
        }
        sink_.row(given_, cells_);
    }

    void note_misplaced(std::string what) {
        if (misplaced_.empty()) {
            misplaced_ = std::move(what);
        }
    }

    const shared_strings& shared_;
    row_sink& sink_;
    std::string misplaced_;
    int depth_ = 0;
    int data_depth_ = 0;
    bool in_data_ = false;
    bool in_cell_ = false;
    bool in_value_ = false;
    bool formula_ = false;
    int in_guide_ = 0;
    stored stored_ = stored::number;
    std::optional<std::uint64_t> given_;
    std::size_t column_ = 0;
    std::size_t next_column_ = 0;
    std::optional<std::size_t> last_column_;
    std::string value_;
    std::vector<std::string> row_values_;
    std::vector<cell_kind> row_kinds_;
    std::vector<cell> cells_;
    std::string row_fault_;
};

// ---- Pieces ----

std::int64_t lines_in(text_view bytes) {
    return std::count(bytes.begin(), bytes.end(), '\n');
}

// Where the sheet's rows begin: just after the start tag of <sheetData> (with any prefix), and
// the end tag of a row ("</row>", "</x:row>") as that prefix writes it. Nothing when the start
// holds what a cut at row ends cannot pass (a DTD, a comment, a CDATA section, an instruction
// other than the declaration) or the rows are not found.
struct sheet_layout {
    std::size_t rows_begin = 0;
    std::string row_end;
    std::string data_end;
};

std::optional<sheet_layout> layout_of(text_view start) {
    std::size_t at = 0;
    while ((at = start.find("sheetData", at)) != text_view::npos) {
        const std::size_t name_end = at + 9;
        std::size_t tag = at;
        while (tag > 0 && start[tag - 1] != '<' && start[tag - 1] != '/' && start[tag - 1] != '>' &&
               !is_xml_blank(start[tag - 1])) {
            --tag;
        }
        if (tag > 0 && start[tag - 1] == '<' && name_end < start.size() &&
            (start[name_end] == '>' || is_xml_blank(start[name_end]))) {
            const std::size_t close = start.find('>', name_end);
            if (close == text_view::npos || start[close - 1] == '/') {
                return std::nullopt;  // no rows, or not all of the tag yet
            }
            const text_view prefix = start.substr(tag, at - tag);  // "" or "x:"
            if (start.substr(0, tag).find("<!") != text_view::npos) {
                return std::nullopt;
            }
            return sheet_layout{close + 1, "</" + std::string(prefix) + "row>",
                                "</" + std::string(prefix) + "sheetData"};
        }
        at = name_end;
    }
    return std::nullopt;
}

bool cuttable(text_view rows) {
    return rows.find("<!") == text_view::npos && rows.find("<?") == text_view::npos;
}

void refuse_if_misplaced(const sheet_reader& reader, const std::string& name) {
    if (!reader.misplaced().empty()) {
        throw workbook_fault("часть " + name + ": " + reader.misplaced());
    }
}

// One piece of rows, parsed after a copy of the sheet's start so that it reads as the rest of
// the sheet would; `last` checks the end of the sheet too. A piece before the last that the
// parser does not read to its end, at the depth of the rows, is given back unread: its rows and
// any fault in it are told only by a reading that goes on with the bytes behind it.
struct parsed_piece {
    kept_rows rows;
    std::exception_ptr fault;  // the workbook_fault met, told when the piece's turn comes
    std::string bytes;
    std::int64_t line_offset = 0;
    bool read_to_its_end = true;
};

parsed_piece parse_piece(const std::string& start, std::string piece, bool last,
                         const std::string& name, const shared_strings& shared,
                         std::int64_t line_offset) {
    parsed_piece parsed;
    parsed.line_offset = line_offset;
    sheet_reader reader(shared, parsed.rows);
    xml_stream stream(reader, name, line_offset);
    if (stream.feed(start)) {
        const int depth_of_rows = stream.open_elements();
        if (stream.feed(piece) && !last) {
            parsed.read_to_its_end =
                !stream.holds_bytes_back() && stream.open_elements() == depth_of_rows;
        }
    }
    parsed.bytes = std::move(piece);
    if (parsed.read_to_its_end) {
        try {
            stream.finish(last);
            refuse_if_misplaced(reader, name);
        } catch (const workbook_fault&) {
            parsed.fault = std::current_exception();
        }
    }
    return parsed;
}

unsigned parsers() {
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(processors, 1u, 8u);
}

// The sheet in pieces, parsed meanwhile on other threads and handed on in order.
class piece_reader {
  public:
    piece_reader(const std::string& name, const shared_strings& shared, table_sink& sink,
                 std::size_t piece_bytes)
        : name_(name),
          shared_(shared),
          sink_(sink),
          piece_bytes_(piece_bytes),
          parsers_(parsers()) {}

    // Takes the sheet's next bytes; false once the table wants no more.
    bool take(text_view bytes) {
        if (serial_) {
            return serial_->feed(bytes);
        }
        pending_.append(bytes);
        if (!layout_) {
            layout_ = layout_of(pending_);
            if (!layout_) {
                if (pending_.size() < prologue_enough) {
                    return true;
                }
                return go_serial();
            }
            start_ = pending_.substr(0, layout_->rows_begin);
            start_lines_ = lines_in(start_);
            lines_before_ = start_lines_;
            pending_.erase(0, layout_->rows_begin);
        }
        // A piece ends at the first row end past its size; none is cut after the end of
        // <sheetData>, whose rest goes to the last piece.
        const std::size_t end_size = layout_->row_end.size();
        while (!rows_ended_ && pending_.size() >= piece_bytes_) {
            const std::size_t data_end = pending_.find(layout_->data_end);
            std::size_t end = pending_.find(layout_->row_end,
                                            piece_bytes_ > end_size ? piece_bytes_ - end_size : 0);
            if (data_end != std::string::npos) {
                rows_ended_ = true;
                if (end == std::string::npos || end > data_end) {
                    end = pending_.rfind(layout_->row_end, data_end);
                }
            }
            if (end == std::string::npos) {
                break;  // a long row: more bytes first
            }
            const std::size_t cut = end + end_size;
            if (!cuttable(text_view(pending_).substr(0, cut))) {
                return go_serial();
            }
            std::string piece = pending_.substr(0, cut);
            pending_.erase(0, cut);
            dispatch(std::move(piece), false);
            if (serial_) {
                return serial_wants_more_;
            }
            if (!sink_.wants_more()) {
                return false;
            }
        }
        return true;
    }

    void finish() {
        if (serial_) {
            finish_serial();
            return;
        }
        if (!layout_ || !cuttable(pending_)) {
            go_serial();
            finish_serial();
            return;
        }
        if (sink_.wants_more()) {
            dispatch(std::exchange(pending_, {}), true);
        }
        while (!in_flight_.empty()) {
            hand_on_first();
        }
        if (serial_) {
            finish_serial();
        }
    }

  private:
    void finish_serial() {
        serial_->finish(true);
        refuse_if_misplaced(*serial_reader_, name_);
    }

    void dispatch(std::string piece, bool last) {
        const std::int64_t offset = lines_before_ - start_lines_;
        lines_before_ += lines_in(piece);
        in_flight_.push_back(std::async(std::launch::async, parse_piece, std::cref(start_),
                                        std::move(piece), last, std::cref(name_),
                                        std::cref(shared_), offset));
        if (in_flight_.size() >= parsers_) {
            hand_on_first();
        }
    }

    void hand_on_first() {
        std::future<parsed_piece> first = std::move(in_flight_.front());
        in_flight_.pop_front();
        parsed_piece piece = first.get();
        if (!piece.read_to_its_end) {
            read_on_from(std::move(piece));
            return;
        }
        if (piece.fault) {
            std::rethrow_exception(piece.fault);
        }
        if (sink_.wants_more()) {
            piece.rows.hand_on(sink_);
        }
    }

    // The rest read from start to end, from a piece that was not read to its end on: the pieces
    // behind it, parsed meanwhile, are read again with it.
    void read_on_from(parsed_piece piece) {
        std::string rest = std::move(piece.bytes);
        while (!in_flight_.empty()) {
            std::future<parsed_piece> later = std::move(in_flight_.front());
            in_flight_.pop_front();
            rest += later.get().bytes;  // its fault, if any, is met again by the reading on
        }
        pending_.insert(0, rest);
        start_serial(piece.line_offset);
    }

    // The rest read from start to end: the pieces already given are handed on first, then the
    // sheet's start and what is pending go to one parser.
    bool go_serial() {
        while (!in_flight_.empty()) {
            hand_on_first();  // a piece not read to its end starts the one parser itself
        }
        if (!serial_) {
            start_serial(layout_ ? lines_before_ - start_lines_ : 0);
        }
        return serial_wants_more_;
    }

    // One parser from here on, for the pending bytes and all behind them, which begin at line
    // `line_offset` + 1 of the rows.
    void start_serial(std::int64_t line_offset) {
        serial_reader_.emplace(shared_, sink_);
        serial_.emplace(*serial_reader_, name_, line_offset);
        // A fresh parser reads the start again, then carries on where the pieces ended.
        const std::string start = layout_ ? start_ : std::string();
        serial_wants_more_ = start.empty() || serial_->feed(start);
        if (serial_wants_more_) {
            serial_wants_more_ = serial_->feed(std::exchange(pending_, {}));
        }
    }

    const std::string& name_;
    const shared_strings& shared_;
    table_sink& sink_;
    std::size_t piece_bytes_;
    unsigned parsers_;
    std::string pending_;
    std::optional<sheet_layout> layout_;
    bool rows_ended_ = false;  // the end of <sheetData> is among the pending bytes
    std::string start_;
    std::int64_t start_lines_ = 0;
    std::int64_t lines_before_ = 0;  // the lines of the sheet before the pending bytes
    std::deque<std::future<parsed_piece>> in_flight_;
    std::optional<sheet_reader> serial_reader_;
    std::optional<xml_stream> serial_;
    bool serial_wants_more_ = true;
};

}  // namespace

void read_sheet(const sheet_source& source, const std::string& name, const shared_strings& shared,
                table_reader& table, std::size_t piece_bytes) {
    xmlInitParser();  // once, before parsers start on other threads
    table_sink sink(table);
    piece_reader pieces(name, shared, sink, piece_bytes);
    source([&](text_view bytes) { return pieces.take(bytes); });
    pieces.finish();
}

}  // namespace exchange
