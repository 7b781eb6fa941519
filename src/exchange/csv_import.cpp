/*
 * Turns CSV bytes that arrive in pieces of any size into rows for a table_reader. Bytes are held
 * by feed until the encoding is told, converted to UTF-8 if need be, held again by decoded until
 * the first line tells the separator, and then go to parse. The parser keeps its state, the row's
 * text and the line count in members, so a piece may end anywhere, even between two quotes or
 * between CR and LF. After the last feed, finish must be called: it forces the decisions still
 * open, ends the last row and finishes the table.
 */
#include "exchange/csv_import.hpp"

#include <algorithm>
#include <utility>

#include "text/utf8.hpp"

namespace exchange {
namespace {

constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16_little_endian_mark = "\xFF\xFE";
constexpr std::string_view utf16_big_endian_mark = "\xFE\xFF";

// The encoding is told from the bytes beyond ASCII within this many bytes of the first of them;
// an input that holds nothing but ASCII for this long is taken as UTF-8.
constexpr std::size_t beyond_ascii_window = 1024;
constexpr std::size_t ascii_only_enough = 64 << 10;
// The separator is told from the first line, or from this much of it.
constexpr std::size_t first_line_enough = 1 << 20;

// The order settles ties: when two separators fit the first line equally well, the earlier one is
// taken.
constexpr std::array<char, 3> separators{',', ';', '\t'};

// The default value means UTF-8 without a mark, which is what tell_encoding returns for plain
// ASCII.
struct told_encoding {
    std::size_t mark_size = 0;
    std::optional<text::source_encoding> conversion;  // none: UTF-8
};

// Whether the bytes beyond ASCII from `start` on read as UTF-8: more sequences of it than bytes
// that are not, a sequence cut by the window's end left aside. A Windows-1251 text almost never
// holds one; a UTF-8 text with a stray bad byte still holds mostly good ones.
bool reads_as_utf8(std::string_view start, bool whole) {
    // Иван in Windows-1251 is C8 E2 E0 ED, where no byte is followed by a continuation byte: 0
    // valid, 4 invalid. In UTF-8 the same name gives 4 valid sequences.
    std::size_t valid = 0;
    std::size_t invalid = 0;
    std::size_t at = 0;
    while (at < start.size()) {
        if (static_cast<unsigned char>(start[at]) < 0x80) {
            ++at;
            continue;
        }
        const std::string_view rest = start.substr(at);
        const text::utf8::decoded next = text::utf8::decode(rest);
        if (next.size != 0) {
            ++valid;
            at += next.size;
        } else if (!whole && text::utf8::is_cut_short(rest)) {
            break;
        } else {
            ++invalid;
            ++at;
        }
    }
    return valid > 0 && valid >= invalid;
}

// The encoding of an input that begins with `start`, when that is enough to tell.
std::optional<told_encoding> tell_encoding(std::string_view start, bool at_end) {
    for (const std::string_view mark :
         {utf8_mark, utf16_little_endian_mark, utf16_big_endian_mark}) {
        if (start.starts_with(mark)) {
            told_encoding told{mark.size(), std::nullopt};
            if (mark == utf16_little_endian_mark) {
                told.conversion = text::source_encoding::utf16_little_endian;
            } else if (mark == utf16_big_endian_mark) {
                told.conversion = text::source_encoding::utf16_big_endian;
            }
            return told;
        }
        // With only EF read so far, the UTF-8 mark is still possible, and an empty start can
        // become any of them. At the end of the input there is nothing to wait for.
        if (!at_end && start.size() < mark.size() && mark.starts_with(start)) {
            return std::nullopt;  // a mark may still be coming
        }
    }
    // char may be signed, and then no byte would compare as 0x80 or more without the cast.
    const auto first = std::find_if(start.begin(), start.end(), [](char byte) {
        return static_cast<unsigned char>(byte) >= 0x80;
    });
    if (first == start.end()) {
        if (at_end || start.size() >= ascii_only_enough) {
            return told_encoding{};
        }
        return std::nullopt;
    }
    // Starts at the first byte beyond ASCII, so a long ASCII header does not use up the window.
    const std::string_view window =
        start.substr(static_cast<std::size_t>(first - start.begin()), beyond_ascii_window);
    if (!at_end && window.size() < beyond_ascii_window && start.size() < ascii_only_enough) {
        return std::nullopt;
    }
    // The window is whole only when the input ends inside it; a full window may cut a sequence in
    // two, and that must not count as a bad byte.
    if (reads_as_utf8(window, at_end && window.size() < beyond_ascii_window)) {
        return told_encoding{};
    }
    // Whatever is not UTF-8 is taken as Windows-1251, so with at_end set this function always has
    // an answer.
    return told_encoding{0, text::source_encoding::windows1251};
}

// The first line's fields with `separator`, for telling the separator: quoted fields unquoted,
// quoting faults passed over.
std::vector<std::string> split_line(std::string_view line, char separator) {
    // Begins with one field, as a line with n separators has n + 1 fields.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char byte = line[at];
        if (quoted) {
            // A doubled quote stands for one: with a semicolon, "a ""b""";1 gives the fields a "b"
            // and 1.
            if (byte == '"' && at + 1 < line.size() && line[at + 1] == '"') {
                fields.back().push_back('"');
                ++at;
            } else if (byte == '"') {
                quoted = false;
            } else {
                fields.back().push_back(byte);
            }
        } else if (byte == '"' && fields.back().empty()) {
            quoted = true;
        } else if (byte == separator) {
            fields.emplace_back();
        } else {
            fields.back().push_back(byte);
        }
    }
    return fields;
}

std::vector<cell> cells_of(const std::vector<std::string>& fields) {
    std::vector<cell> cells;
    for (const std::string& field : fields) {
        cells.push_back({field, cell_kind::plain});
    }
    return cells;
}

// Where the first line that is not empty ends (a line end outside quotes), or npos.
std::size_t first_line_end(std::string_view bytes, std::size_t& begin) {
    // Passes over leading line ends and reports through `begin` where the line starts, so blank
    // lines at the top do not decide the separator.
    begin = 0;
    while (begin < bytes.size() && (bytes[begin] == '\r' || bytes[begin] == '\n')) {
        ++begin;
    }
    bool quoted = false;
    for (std::size_t at = begin; at < bytes.size(); ++at) {
        if (bytes[at] == '"') {
            // A doubled quote flips this twice and so leaves it as it was.
            quoted = !quoted;
        } else if (!quoted && (bytes[at] == '\r' || bytes[at] == '\n')) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace

csv_reader::csv_reader(table_reader& table) : table_(table) {
    // A starting value only: decide_separator sets the real one before anything is parsed.
    set_separator(',');
}

void csv_reader::set_separator(char separator) {
    separator_ = separator;
    // Emptied first, or the former separator would go on ending fields.
    ends_unquoted_ = {};
    for (const char byte : {separator, '"', '\r', '\n'}) {
        // Indexed by the unsigned value, since the bytes of Cyrillic text would be negative in a
        // signed char.
        ends_unquoted_[static_cast<unsigned char>(byte)] = true;
    }
}

void csv_reader::feed(std::string_view bytes) {
    if (table_.stopped()) {
        return;
    }
    if (!encoding_known_) {
        // Held bytes are judged again from their beginning with each piece; once the encoding is
        // told, decide_encoding passes them all on, this piece included.
        held_bytes_.append(bytes);
        decide_encoding(false);
        return;
    }
    if (conversion_) {
        converted_.clear();
        conversion_->convert(bytes, converted_);
        decoded(converted_);
        return;
    }
    decoded(bytes);
}

// Called with false while bytes are still coming, and may then leave the matter open; with true
// tell_encoding always answers, so the encoding is known afterwards.
void csv_reader::decide_encoding(bool at_end) {
    const std::optional<told_encoding> told = tell_encoding(held_bytes_, at_end);
    if (!told) {
        return;
    }
    encoding_known_ = true;
    // `rest` is a view into `start`, which therefore has to live until decoded returns, while the
    // member is emptied at once.
    const std::string start = std::exchange(held_bytes_, {});
    const std::string_view rest = std::string_view(start).substr(told->mark_size);
    if (told->conversion) {
        conversion_.emplace(*told->conversion);
        converted_from_ = told->conversion;
        converted_.clear();
        conversion_->convert(rest, converted_);
        // Ends the conversion when it began with the last bytes; a conversion begun earlier is
        // ended by csv_reader::finish.
        if (at_end) {
            conversion_->finish(converted_);
        }
        decoded(converted_);
        return;
    }
    decoded(rest);
}

void csv_reader::decoded(std::string_view utf8) {
    if (separator_known_) {
        parse(utf8);
        return;
    }
    first_line_.append(utf8);
    decide_separator(false);
}

void csv_reader::decide_separator(bool at_end) {
    std::size_t begin = 0;
    std::size_t end = first_line_end(first_line_, begin);
    if (end == std::string_view::npos) {
        if (!at_end && first_line_.size() < first_line_enough) {
            return;
        }
        // No line end came, so all the text held counts as the first line: either the input is
        // over or first_line_enough has been reached.
        end = first_line_.size();
    }
    const std::string_view line = std::string_view(first_line_).substr(begin, end - begin);
    std::optional<char> header, record, columns;
    // Each separator is tried on the whole line, and each of the three kinds of evidence remembers
    // the first that fits. A known header outweighs a sound record, and that outweighs the mere
    // number of fields.
    for (const char separator : separators) {
        const std::vector<std::string> fields = split_line(line, separator);
        const std::vector<cell> cells = cells_of(fields);
        if (!header && table_.header_columns(cells) != 0) {
            header = separator;
        }
        if (!record && table_.is_sound_record(cells)) {
            record = separator;
        }
        // For a,b;1950;3;c the comma gives 2 fields and the semicolon 4, so the count alone points
        // to the semicolon.
        if (!columns && (fields.size() == 4 || fields.size() == 5)) {
            columns = separator;
        }
    }
    set_separator(header.value_or(record.value_or(columns.value_or(','))));
    separator_known_ = true;
    // Parses all the text held, leading blank lines too, so that line numbers agree with the file.
    // The separator is marked as known first, so later text goes straight to parse.
    parse(std::exchange(first_line_, {}));
}

// Works byte by byte between states but takes runs of ordinary text at once. Several branches
// change the state without moving `at`, so that the next state sees the same byte.
void csv_reader::parse(std::string_view bytes) {
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        // Only an LF directly after the CR belongs to it; after any other byte a later LF ends a
        // line of its own.
        if (after_cr_ && *at != '\n') {
            after_cr_ = false;
        }
        switch (state_) {
            case parse_state::between_rows:
                if (*at == '\r' || *at == '\n') {
                    count_line_end(*at++);  // empty lines are passed over
                    break;
                }
                // Looked at between rows only, as a row or a fault handed to the table is what may
                // have stopped it; the remaining bytes are dropped.
                if (table_.stopped()) {
                    return;
                }
                // Kept for the whole row, so that a row with line ends inside quotes is reported
                // by the line it began on.
                row_line_ = line_;
                state_ = parse_state::field_start;
                break;
            case parse_state::field_start:
                if (*at == '"') {
                    ++at;
                    state_ = parse_state::quoted;
                } else {
                    state_ = parse_state::unquoted;
                }
                break;
            case parse_state::unquoted: {
                const char* stop = at;
                while (stop < end && !ends_unquoted_[static_cast<unsigned char>(*stop)]) {
                    ++stop;
                }
                row_bytes_.append(at, stop);
                at = stop;
                // The piece ended inside the field: the state stays, and the next piece is
                // appended to the same field.
                if (at == end) {
                    break;
                }
                const char byte = *at++;
                if (byte == separator_) {
                    end_field();
                } else if (byte == '"') {
                    quoting_fault("кавычка внутри поля без кавычек");
                } else {
                    end_row();
                    // The LF of a CR LF is met in between_rows, where after_cr_ keeps it from
                    // being counted again.
                    count_line_end(byte);
                }
                break;
            }
            case parse_state::quoted: {
                const char* stop = at;
                // The separator is plain text here; line ends stop the run only so that they can
                // be counted.
                while (stop < end && *stop != '"' && *stop != '\r' && *stop != '\n') {
                    ++stop;
                }
                row_bytes_.append(at, stop);
                at = stop;
                if (at == end) {
                    break;
                }
                const char byte = *at++;
                if (byte == '"') {
                    state_ = parse_state::after_quote;
                } else {
                    row_bytes_.push_back(byte);  // a line end inside the field
                    count_line_end(byte);
                }
                break;
            }
            case parse_state::after_quote: {
                // Whether a quote closes the field is known only from the byte after it, which may
                // come in the next piece; hence a state of its own.
                const char byte = *at;
                if (byte == '"') {
                    row_bytes_.push_back('"');
                    ++at;
                    state_ = parse_state::quoted;
                } else if (byte == separator_) {
                    ++at;
                    end_field();
                } else if (byte == '\r' || byte == '\n') {
                    ++at;
                    end_row();
                    count_line_end(byte);
                } else {
                    quoting_fault(
                        separator_ == ','
                            ? "после закрывающей кавычки нужна запятая или конец строки"
                        : separator_ == ';'
                            ? "после закрывающей кавычки нужна точка с запятой или конец строки"
                            : "после закрывающей кавычки нужна табуляция или конец строки");
                }
                break;
            }
            case parse_state::skipping_line:
                // Runs to the next CR or LF without regard to quotes, so reading resumes on the
                // following line.
                while (at < end && *at != '\r' && *at != '\n') {
                    ++at;
                }
                if (at < end) {
                    count_line_end(*at++);
                    state_ = parse_state::between_rows;
                }
                break;
        }
    }
}

// LF, CR LF and a lone CR each end one line.
void csv_reader::count_line_end(char byte) noexcept {
    if (byte == '\n' && after_cr_) {
        after_cr_ = false;
        return;
    }
    // For CR LF the CR counts the line and the LF above only clears the flag; LF LF counts two.
    ++line_;
    after_cr_ = byte == '\r';
}

void csv_reader::end_field() {
    // Stores an offset and not a view, because row_bytes_ may move as it grows.
    field_ends_.push_back(row_bytes_.size());
    state_ = parse_state::field_start;
}

void csv_reader::end_row() {
    field_ends_.push_back(row_bytes_.size());
    // Must come before the clearing, since the cells are cut from row_bytes_.
    take_row();
    row_bytes_.clear();
    field_ends_.clear();
    state_ = parse_state::between_rows;
}

// Drops what was gathered of the row, so a row with a quoting fault is reported to the table but
// never passed to it as cells.
void csv_reader::quoting_fault(std::string_view what) {
    table_.fault(row_line_, what);
    row_bytes_.clear();
    field_ends_.clear();
    state_ = parse_state::skipping_line;
}

void csv_reader::take_row() {
    cells_.clear();
    std::size_t begin = 0;
    // For 7,"a,b", row_bytes_ is 7a,b and the ends are 1, 4 and 4, which gives 7, then a,b and an
    // empty last field.
    for (const std::size_t field_end : field_ends_) {
        cells_.push_back({std::string_view(row_bytes_).substr(begin, field_end - begin)});
        begin = field_end;
    }
    table_.row(row_line_, cells_);
}

// Settles things in the order the bytes flow: encoding, rest of the conversion, separator, open
// row. A second call does nothing, so the table is finished once.
void csv_reader::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (!encoding_known_) {
        decide_encoding(true);
    } else if (conversion_ && !table_.stopped()) {
        converted_.clear();
        conversion_->finish(converted_);
        decoded(converted_);
    }
    // Comes after the encoding, because only then is all the decoded text in first_line_.
    if (!separator_known_) {
        decide_separator(true);
    }
    if (!table_.stopped()) {
        switch (state_) {
            case parse_state::field_start:  // after a separator: an empty last field
            case parse_state::unquoted:
            case parse_state::after_quote:
                // The last line needs no line end of its own to count as a row.
                end_row();
                break;
            case parse_state::quoted:
                // The gathered text is not passed on as a row: where the field should have ended
                // is unknown.
                table_.fault(row_line_, "кавычка не закрыта до конца файла");
                break;
            case parse_state::between_rows:
            case parse_state::skipping_line:
                break;
        }
    }
    table_.finish();
}

}  // namespace exchange
