#include "exchange/xlsx_import.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace exchange {
namespace {

constexpr std::string_view zip_signature = "PK\x03\x04";
constexpr std::size_t part_block_size = 256 << 10;

// The relationship types by how they end: the transitional and the strict forms differ before.
constexpr std::string_view office_document_type = "/officeDocument";
constexpr std::string_view shared_strings_type = "/sharedStrings";

using text_view = std::string_view;

text_view view_of(const xmlChar* text) {
    return text == nullptr ? text_view() : text_view(reinterpret_cast<const char*>(text));
}

// ---- The archive ----

std::string zip_fault_words(int code) {
    switch (code) {
        case ZIP_ER_NOZIP:
            return "это не архив zip";
        case ZIP_ER_INCONS:
        case ZIP_ER_EOF:
        case ZIP_ER_MULTIDISK:
            return "архив zip повреждён или неполон";
        case ZIP_ER_CRC:
            return "контрольная сумма части не сходится: архив повреждён";
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            return "сжатые данные повреждены";
        case ZIP_ER_COMPNOTSUPP:
            return "часть сжата неизвестным способом";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return "книга зашифрована (защищена паролем)";
        default:
            return "архив zip не читается (ошибка libzip " + std::to_string(code) + ")";
    }
}

[[noreturn]] void zip_fault(int code) {
    if (code == ZIP_ER_MEMORY) {
        throw std::bad_alloc();
    }
    throw workbook_fault("файл не читается как книга xlsx: " + zip_fault_words(code));
}

class archive {
  public:
    explicit archive(text_view bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source != nullptr) {
            archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (archive_ == nullptr) {
                zip_source_free(source);
            }
        }
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (archive_ == nullptr) {
            zip_fault(code);
        }
    }
    ~archive() { zip_discard(archive_); }
    archive(const archive&) = delete;
    archive& operator=(const archive&) = delete;

    // The entry of a part, named without a leading slash; names are compared as the format says,
    // without regard to case.
    std::optional<zip_uint64_t> find(const std::string& name) const {
        const zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) {
            return std::nullopt;
        }
        return static_cast<zip_uint64_t>(index);
    }

    // Calls `take(bytes)` for the part's bytes, a block at a time, until it returns false.
    template <typename Take>
    void read(zip_uint64_t index, Take take) const {
        zip_file_t* file = zip_fopen_index(archive_, index, 0);
        if (file == nullptr) {
            zip_fault(zip_error_code_zip(zip_get_error(archive_)));
        }
        const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> open(file, zip_fclose);
        const std::unique_ptr<char[]> block(new char[part_block_size]);
        for (;;) {
            const zip_int64_t got = zip_fread(file, block.get(), part_block_size);
            if (got < 0) {
                zip_fault(zip_error_code_zip(zip_file_get_error(file)));
            }
            if (got == 0 || !take(text_view(block.get(), static_cast<std::size_t>(got)))) {
                return;
            }
        }
    }

  private:
    zip_t* archive_ = nullptr;
};

// ---- XML ----

// What a part's elements say, to one of the readers below.
class part_reader {
  public:
    virtual ~part_reader() = default;
    virtual void start(text_view name, const xmlChar** attributes, int attribute_count) = 0;
    virtual void end(text_view name) = 0;
    virtual void characters(text_view) {}
    // Whether the rest of the part is wanted.
    virtual bool wants_more() const { return true; }
};

// An attribute of a start tag (libxml2 gives five pointers each: local name, prefix, namespace,
// value, end of value), by local name; `namespaced` asks for one in some namespace (r:id).
std::optional<text_view> attribute(const xmlChar** attributes, int count, text_view name,
                                   bool namespaced = false) {
    for (int i = 0; i < count; ++i) {
        const xmlChar** each = attributes + 5 * i;
        if (view_of(each[0]) == name && (!namespaced || each[2] != nullptr)) {
            return text_view(reinterpret_cast<const char*>(each[3]),
                             static_cast<std::size_t>(each[4] - each[3]));
        }
    }
    return std::nullopt;
}

struct parse_state {
    part_reader* reader = nullptr;
    xmlParserCtxtPtr context = nullptr;
    std::string first_error;
    int first_error_line = 0;
    bool declarations = false;  // a DTD: refused, so no entity can grow the text
    bool stopped_here = false;  // the reader wanted no more
};

parse_state& state_of(void* context) {
    return *static_cast<parse_state*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void stop(parse_state& state) {
    state.stopped_here = true;
    xmlStopParser(state.context);
}

void on_start(void* context, const xmlChar* name, const xmlChar*, const xmlChar*, int,
              const xmlChar**, int attribute_count, int, const xmlChar** attributes) {
    parse_state& state = state_of(context);
    state.reader->start(view_of(name), attributes, attribute_count);
    if (!state.reader->wants_more()) {
        stop(state);
    }
}

void on_end(void* context, const xmlChar* name, const xmlChar*, const xmlChar*) {
    parse_state& state = state_of(context);
    state.reader->end(view_of(name));
    if (!state.reader->wants_more()) {
        stop(state);
    }
}

void on_characters(void* context, const xmlChar* text, int size) {
    state_of(context).reader->characters(
        text_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)));
}

void on_declarations(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    parse_state& state = state_of(context);
    state.declarations = true;
    xmlStopParser(state.context);
}

void on_error(void* context, xmlErrorPtr error) {
    parse_state& state = state_of(context);
    if (state.first_error.empty() && error != nullptr && error->level >= XML_ERR_ERROR) {
        state.first_error = error->message != nullptr ? error->message : "?";
        state.first_error_line = error->line;
    }
}

void on_warning(void*, const char*, ...) {}

// Parses the part at `index` (named `name`) into `reader`.
void parse_part(const archive& source, zip_uint64_t index, const std::string& name,
                part_reader& reader) {
    xmlSAXHandler handler{};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = on_start;
    handler.endElementNs = on_end;
    handler.characters = on_characters;
    handler.cdataBlock = on_characters;
    handler.ignorableWhitespace = on_characters;
    handler.internalSubset = on_declarations;
    handler.externalSubset = on_declarations;
    handler.warning = on_warning;
    handler.error = on_warning;
    handler.fatalError = on_warning;

    parse_state state;
    state.reader = &reader;
    handler.serror = on_error;  // gets the parser, as the other handlers do
    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, name.c_str());
    if (context == nullptr) {
        throw std::bad_alloc();
    }
    const std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> owned(context,
                                                                             xmlFreeParserCtxt);
    state.context = context;
    context->_private = &state;
    xmlCtxtUseOptions(context, XML_PARSE_NONET);
    bool ended = false;
    source.read(index, [&](text_view bytes) {
        xmlParseChunk(context, bytes.data(), static_cast<int>(bytes.size()), 0);
        ended = state.stopped_here || state.declarations || !state.first_error.empty();
        return !ended;
    });
    if (!ended) {
        xmlParseChunk(context, nullptr, 0, 1);
    }
    if (state.declarations) {
        throw workbook_fault("часть " + name +
                             " описывает сущности (DTD): такая книга не читается");
    }
    if (state.stopped_here) {
        return;
    }
    if (!state.first_error.empty() || context->wellFormed == 0) {
        std::string message = "часть " + name + " — неверный XML";
        if (state.first_error_line > 0) {
            message += " (строка " + std::to_string(state.first_error_line) + ")";
        }
        throw workbook_fault(message);
    }
}

// ---- The parts ----

struct relationship {
    std::string type;
    std::string target;
};

class relationships_reader final : public part_reader {
  public:
    std::map<std::string, relationship> by_id;

    void start(text_view name, const xmlChar** attributes, int count) override {
        if (name != "Relationship") {
            return;
        }
        const auto id = attribute(attributes, count, "Id");
        const auto type = attribute(attributes, count, "Type");
        const auto target = attribute(attributes, count, "Target");
        const auto mode = attribute(attributes, count, "TargetMode");
        if (id && type && target && (!mode || *mode != "External")) {
            by_id.emplace(std::string(*id), relationship{std::string(*type), std::string(*target)});
        }
    }
    void end(text_view) override {}

    std::optional<std::string> of_type(text_view ending) const {
        for (const auto& [id, each] : by_id) {
            if (text_view(each.type).ends_with(ending)) {
                return each.target;
            }
        }
        return std::nullopt;
    }
};

// The relationship id of the workbook's first sheet.
class workbook_reader final : public part_reader {
  public:
    std::optional<std::string> first_sheet;

    void start(text_view name, const xmlChar** attributes, int count) override {
        if (name == "sheet" && !first_sheet) {
            if (const auto id = attribute(attributes, count, "id", true)) {
                first_sheet = std::string(*id);
            }
        }
    }
    void end(text_view) override {}
    bool wants_more() const override { return !first_sheet; }
};

// The texts of <si> items, runs joined, phonetic guides (<rPh>) left out.
class shared_strings_reader final : public part_reader {
  public:
    std::string texts;
    std::vector<std::size_t> ends;

    void start(text_view name, const xmlChar**, int) override {
        if (name == "si") {
            in_item_ = true;
        } else if (name == "rPh") {
            ++in_guide_;
        } else if (name == "t" && in_item_ && in_guide_ == 0) {
            in_text_ = true;
        }
    }
    void end(text_view name) override {
        if (name == "si") {
            in_item_ = false;
            ends.push_back(texts.size());
        } else if (name == "rPh") {
            --in_guide_;
        } else if (name == "t") {
            in_text_ = false;
        }
    }
    void characters(text_view text) override {
        if (in_text_) {
            texts.append(text);
        }
    }

    std::optional<text_view> at(std::size_t index) const {
        if (index >= ends.size()) {
            return std::nullopt;
        }
        const std::size_t begin = index == 0 ? 0 : ends[index - 1];
        return text_view(texts).substr(begin, ends[index] - begin);
    }

  private:
    bool in_item_ = false;
    int in_guide_ = 0;
    bool in_text_ = false;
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

std::optional<std::uint64_t> whole_number(text_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                             text.back() == '\r')) {
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// A sheet's rows into the table.
class sheet_reader final : public part_reader {
  public:
    sheet_reader(const shared_strings_reader& shared, table_reader& table)
        : shared_(shared), table_(table) {}

    void start(text_view name, const xmlChar** attributes, int count) override {
        if (name == "sheetData") {
            in_data_ = true;
        } else if (!in_data_) {
            return;
        } else if (name == "row") {
            start_row(attribute(attributes, count, "r"));
        } else if (name == "c") {
            start_cell(attribute(attributes, count, "r"), attribute(attributes, count, "t"));
        } else if (name == "v" && in_cell_) {
            in_value_ = true;
        } else if (name == "f" && in_cell_) {
            formula_ = true;
        } else if (name == "rPh" && in_cell_) {
            ++in_guide_;
        } else if (name == "t" && in_cell_ && in_guide_ == 0) {
            in_value_ = true;
        }
    }
    void end(text_view name) override {
        if (!in_data_) {
            return;
        }
        if (name == "sheetData") {
            in_data_ = false;
        } else if (name == "row") {
            end_row();
        } else if (name == "c") {
            end_cell();
        } else if (name == "v" || name == "t") {
            in_value_ = false;
        } else if (name == "rPh") {
            --in_guide_;
        }
    }
    void characters(text_view text) override {
        if (in_value_) {
            value_.append(text);
        }
    }
    bool wants_more() const override { return !table_.stopped(); }

  private:
    enum class stored { number, shared, inline_text, text, boolean, error, date };

    void start_row(std::optional<text_view> number) {
        const std::optional<std::uint64_t> given = number ? whole_number(*number) : std::nullopt;
        row_ = given.value_or(row_ + 1);
        next_column_ = 0;
        row_values_.clear();
        row_kinds_.clear();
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
        std::string value = std::move(value_);
        value_.clear();
        switch (stored_) {
            case stored::shared: {
                const std::optional<std::uint64_t> index = whole_number(value);
                const std::optional<text_view> text =
                    index ? shared_.at(static_cast<std::size_t>(*index)) : std::nullopt;
                if (!text) {
                    if (row_fault_.empty()) {
                        row_fault_ = "ячейка ссылается на общую строку «" + value +
                                     "», а их в книге " + std::to_string(shared_.ends.size());
                    }
                    value.clear();
                } else {
                    value.assign(*text);
                }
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
        row_values_[column_] = std::move(value);
        row_kinds_[column_] = kind;
        last_column_ = last_column_ ? std::max(*last_column_, column_) : column_;
    }

    void end_row() {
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

    const shared_strings_reader& shared_;
    table_reader& table_;
    bool in_data_ = false;
    bool in_cell_ = false;
    bool in_value_ = false;
    bool formula_ = false;
    int in_guide_ = 0;
    stored stored_ = stored::number;
    std::uint64_t row_ = 0;
    std::size_t column_ = 0;
    std::size_t next_column_ = 0;
    std::optional<std::size_t> last_column_;
    std::string value_;
    std::vector<std::string> row_values_;
    std::vector<cell_kind> row_kinds_;
    std::vector<cell> cells_;
    std::string row_fault_;
};

// ---- Part names ----

std::string folder_of(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship's target as a part name: from the root when it begins with "/", otherwise
// beside `from`'s folder, with "." and ".." taken away.
std::string part_name(const std::string& from_folder, const std::string& target) {
    const std::string joined = target.starts_with('/') ? target.substr(1) : from_folder + target;
    std::vector<std::string> segments;
    std::size_t begin = 0;
    while (begin <= joined.size()) {
        std::size_t end = joined.find('/', begin);
        if (end == std::string::npos) {
            end = joined.size();
        }
        const std::string segment = joined.substr(begin, end - begin);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        begin = end + 1;
    }
    std::string name;
    for (const std::string& segment : segments) {
        name += (name.empty() ? "" : "/") + segment;
    }
    return name;
}

std::optional<zip_uint64_t> find_part(const archive& source, const std::string& name) {
    return source.find(name);
}

zip_uint64_t required_part(const archive& source, const std::string& name) {
    const std::optional<zip_uint64_t> index = find_part(source, name);
    if (!index) {
        throw workbook_fault("в книге нет части " + name);
    }
    return *index;
}

relationships_reader relationships_of(const archive& source, const std::string& part) {
    relationships_reader reader;
    const std::string name =
        folder_of(part) + "_rels/" + part.substr(folder_of(part).size()) + ".rels";
    if (const auto index = find_part(source, name)) {
        parse_part(source, *index, name, reader);
    }
    return reader;
}

}  // namespace

bool looks_like_workbook(std::string_view start) noexcept {
    return start.starts_with(zip_signature);
}

void read_workbook(std::string_view bytes, table_reader& table) {
    const archive source(bytes);

    relationships_reader package;
    if (const auto index = find_part(source, "_rels/.rels")) {
        parse_part(source, *index, "_rels/.rels", package);
    }
    const std::string workbook_part =
        part_name("", package.of_type(office_document_type).value_or("xl/workbook.xml"));
    workbook_reader workbook;
    parse_part(source, required_part(source, workbook_part), workbook_part, workbook);
    if (!workbook.first_sheet) {
        throw workbook_fault("в книге нет ни одного листа");
    }
    const relationships_reader parts = relationships_of(source, workbook_part);
    const auto sheet = parts.by_id.find(*workbook.first_sheet);
    if (sheet == parts.by_id.end()) {
        throw workbook_fault("не найдено, где в книге лежит первый лист");
    }

    shared_strings_reader shared;
    if (const std::optional<std::string> target = parts.of_type(shared_strings_type)) {
        const std::string name = part_name(folder_of(workbook_part), *target);
        parse_part(source, required_part(source, name), name, shared);
    }
    const std::string sheet_part = part_name(folder_of(workbook_part), sheet->second.target);
    sheet_reader rows(shared, table);
    parse_part(source, required_part(source, sheet_part), sheet_part, rows);
}

}  // namespace exchange
