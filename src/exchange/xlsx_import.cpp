/*
 * Opens the bytes of an xlsx workbook as a zip archive, follows its relationships to the first
 * sheet and hands that sheet to read_sheet. Each part flows block by block from archive::read
 * through an xml_stream into a small reader that keeps only what the next step needs. The order
 * matters: the workbook part gives a relationship id, the workbook's own relationships turn it
 * into a part name, and the shared strings are collected before the sheet because its cells refer
 * to them by index. What cannot be read ends in workbook_fault, a lack of memory in
 * std::bad_alloc.
 */
#include "exchange/xlsx_import.hpp"

#include <libxml/parser.h>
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

#include "exchange/xlsx_sheet.hpp"
#include "exchange/xml_stream.hpp"

namespace exchange {
namespace {

// This opens a zip's local file header, so an archive without entries, which starts with its end
// record, does not match.
constexpr std::string_view zip_signature = "PK\x03\x04";
constexpr std::size_t part_block_size = 256 << 10;

// The relationship types by how they end: the transitional and the strict forms differ before.
constexpr std::string_view office_document_type = "/officeDocument";
// Matched with ends_with; the leading slash makes the whole last segment count, not just the tail
// of a longer word.
constexpr std::string_view shared_strings_type = "/sharedStrings";

using text_view = std::string_view;

// ---- The archive ----

std::string zip_fault_words(int code) {
    // Each phrase completes the sentence that zip_fault begins, so it starts in lower case and has
    // no full stop. Codes not listed are reported by number.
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
    // A lack of memory says nothing about the file, so it is not reported as a fault of the
    // workbook.
    if (code == ZIP_ER_MEMORY) {
        throw std::bad_alloc();
    }
    throw workbook_fault("файл не читается как книга xlsx: " + zip_fault_words(code));
}

class archive {
  public:
    // The bytes are not copied: they must outlive the archive, since parts are decompressed from
    // them on each read.
    explicit archive(text_view bytes) {
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer, which stays the caller's.
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source != nullptr) {
            archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (archive_ == nullptr) {
                // libzip takes over the source only when opening succeeds; after a failure it is
                // still ours to free.
                zip_source_free(source);
            }
        }
        // One check serves both steps, as either failure leaves archive_ null and its code in
        // `error`. The code is copied out before the error is released.
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (archive_ == nullptr) {
            zip_fault(code);
        }
    }
    // Runs only for an archive that opened, because a throwing constructor has no destructor call.
    // Discarding closes without writing anything back; a copy would discard the same handle twice,
    // hence the deleted copies.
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
        // Closes the entry on every way out, including an exception thrown by `take`.
        const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> open(file, zip_fclose);
        const std::unique_ptr<char[]> block(new char[part_block_size]);
        for (;;) {
            const zip_int64_t got = zip_fread(file, block.get(), part_block_size);
            if (got < 0) {
                zip_fault(zip_error_code_zip(zip_file_get_error(file)));
            }
            // Zero bytes mean the end of the part, so `take` is never called with an empty block.
            if (got == 0 || !take(text_view(block.get(), static_cast<std::size_t>(got)))) {
                return;
            }
        }
    }

  private:
    zip_t* archive_ = nullptr;
};

// Parses the part at `index` (named `name`) into `reader`.
void parse_part(const archive& source, zip_uint64_t index, const std::string& name,
                part_reader& reader) {
    xml_stream stream(reader, name);
    // The result of feed goes back to archive::read, so a parser that has seen enough also ends
    // the decompression.
    source.read(index, [&](text_view bytes) { return stream.feed(bytes); });
    stream.finish(true);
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
        // An external target lies outside the package and names no part. The views are copied into
        // strings because libxml2 keeps attribute values only for the length of the call; of two
        // relationships with one id, the first stays.
        if (id && type && target && (!mode || *mode != "External")) {
            by_id.emplace(std::string(*id), relationship{std::string(*type), std::string(*target)});
        }
    }
    void end(text_view) override {}

    std::optional<std::string> of_type(text_view ending) const {
        // The map is ordered by id as text, so among several relationships of one type "rId10" is
        // found before "rId2".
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
        // The first sheet in document order wins; one without a relationship id is passed over and
        // the next is tried.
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
    explicit shared_strings_reader(shared_strings& into) : into_(into) {}

    void start(text_view name, const xmlChar**, int) override {
        if (name == "si") {
            in_item_ = true;
        } else if (name == "rPh") {
            // A count, not a flag, so that text stays left out until the outermost guide has
            // closed.
            ++in_guide_;
        } else if (name == "t" && in_item_ && in_guide_ == 0) {
            in_text_ = true;
        }
    }
    void end(text_view name) override {
        if (name == "si") {
            in_item_ = false;
            // An empty item records its end as well, which keeps the indexes in step: "ab", "" and
            // "c" give the texts "abc" and the ends 2, 2, 3.
            into_.ends.push_back(into_.texts.size());
        } else if (name == "rPh") {
            --in_guide_;
        } else if (name == "t") {
            in_text_ = false;
        }
    }
    void characters(text_view text) override {
        // libxml2 may deliver one text in several calls, so the pieces are appended.
        if (in_text_) {
            into_.texts.append(text);
        }
    }

  private:
    shared_strings& into_;
    bool in_item_ = false;
    int in_guide_ = 0;
    bool in_text_ = false;
};

// ---- Part names ----

std::string folder_of(const std::string& part) {
    // The slash is kept, so that a name can be appended directly: "xl/workbook.xml" gives "xl/",
    // and a name at the root gives "".
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship's target as a part name: from the root when it begins with "/", otherwise
// beside `from`'s folder, with "." and ".." taken away.
std::string part_name(const std::string& from_folder, const std::string& target) {
    // For example, "xl/" with "../media/./a.xml" becomes the segments "media" and "a.xml", while
    // "/xl/workbook.xml" ignores the folder.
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
            // A ".." at the root has nothing to take away and is dropped.
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        // Past the last segment this becomes size + 1, which ends the loop.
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
    // "xl/workbook.xml" has its relationships in "xl/_rels/workbook.xml.rels".
    const std::string name =
        folder_of(part) + "_rels/" + part.substr(folder_of(part).size()) + ".rels";
    // Without that part the reader stays empty, and read_workbook then fails at looking up the
    // sheet's id.
    if (const auto index = find_part(source, name)) {
        parse_part(source, *index, name, reader);
    }
    return reader;
}

}  // namespace

bool looks_like_workbook(std::string_view start) noexcept {
    return start.starts_with(zip_signature);
}

void read_workbook(std::string_view bytes, table_reader& table, std::size_t piece_bytes) {
    const archive source(bytes);

    relationships_reader package;
    if (const auto index = find_part(source, "_rels/.rels")) {
        parse_part(source, *index, "_rels/.rels", package);
    }
    // Package targets are resolved from the root, hence the empty folder. The usual name stands in
    // when the relationships are missing or name no workbook.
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

    shared_strings shared;
    // A workbook may have no shared strings, and `shared` then stays empty; once a relationship
    // names them, though, the part must exist.
    if (const std::optional<std::string> target = parts.of_type(shared_strings_type)) {
        const std::string name = part_name(folder_of(workbook_part), *target);
        shared_strings_reader reader(shared);
        parse_part(source, required_part(source, name), name, reader);
    }
    const std::string sheet_part = part_name(folder_of(workbook_part), sheet->second.target);
    // Looked up before read_sheet starts, so a missing sheet is reported before the table gets a
    // row.
    const zip_uint64_t sheet_index = required_part(source, sheet_part);
    read_sheet([&](const sheet_bytes& take) { source.read(sheet_index, take); }, sheet_part, shared,
               table, piece_bytes);
}

}  // namespace exchange
