/*
 * Finds the first sheet of a zipped spreadsheet and passes its rows to a `table_reader`.
 * `read_workbook` tells the format from the archive's entries and hands OpenDocument spreadsheets
 * to `read_ods`, the rest to `read_xlsx`. That one follows relationships from the package to the
 * workbook, and from there to the sheet, the shared strings and the styles, with a small
 * event-driven reader for each kind of part. Strings and styles are loaded before the sheet
 * because its cells refer to them by index. Structural problems found on the way are thrown as
 * `workbook_fault`.
 */
#include "exchange/xlsx_import.hpp"

#include <libxml/parser.h>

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

#include "exchange/cell_dates.hpp"
#include "exchange/ods_import.hpp"
#include "exchange/sheet_bounds.hpp"
#include "exchange/xlsx_sheet.hpp"
#include "exchange/xml_stream.hpp"
#include "exchange/zip_reading.hpp"

namespace exchange {
namespace {

constexpr std::string_view zip_signature = "PK\x03\x04";

// The relationship types by how they end: the transitional and the strict forms differ before.
constexpr std::string_view office_document_type = "/officeDocument";
constexpr std::string_view shared_strings_type = "/sharedStrings";
constexpr std::string_view styles_type = "/styles";
// Reaching this number (1,048,576) ends the reading of styles without a refusal, unlike the bounds
// on shared strings.
constexpr std::size_t most_cell_styles = 1 << 20;

using text_view = std::string_view;

// ---- The parts ----

struct relationship {
    std::string type;
    // Kept as written, perhaps relative; `part_name` resolves it.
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
        // A missing mode means a target inside the package. External targets name no part of the
        // archive and are left out. `emplace` keeps the first of two relationships with the same
        // id.
        if (id && type && target && (!mode || *mode != "External")) {
            by_id.emplace(std::string(*id), relationship{std::string(*type), std::string(*target)});
        }
    }
    void end(text_view) override {}

    // Goes through the ids in text order, so "rId10" comes before "rId2"; if several relationships
    // have the type, the first in that order is returned.
    std::optional<std::string> of_type(text_view ending) const {
        for (const auto& [id, each] : by_id) {
            if (text_view(each.type).ends_with(ending)) {
                return each.target;
            }
        }
        return std::nullopt;
    }
};

// The relationship id and the name of the workbook's first sheet, how many sheets it has, and
// its date system.
class workbook_reader final : public part_reader {
  public:
    std::optional<std::string> first_sheet;
    std::string first_name;
    std::size_t sheets = 0;
    // The same day number means another date in the 1904 system, so this has to reach the sheet
    // reading through `number_styles`.
    bool date1904 = false;

    void start(text_view name, const xmlChar** attributes, int count) override {
        if (name == "workbookPr") {
            const auto system = attribute(attributes, count, "date1904");
            date1904 = system && (*system == "1" || *system == "true");
        } else if (name == "sheet") {
            ++sheets;
            // A sheet without a relationship id is counted but cannot be the first, as the id is
            // the only way to its part. The first is taken in document order, whether visible or
            // hidden.
            const auto id = attribute(attributes, count, "id", true);
            if (id && !first_sheet) {
                first_sheet = std::string(*id);
                first_name = std::string(attribute(attributes, count, "name").value_or(""));
            }
        }
    }
    void end(text_view) override {}
};

// Which cell styles show a date or a time: the number formats of <numFmts>, then the cell
// styles of <cellXfs> in their order, each naming a format built in or declared.
class styles_reader final : public part_reader {
  public:
    explicit styles_reader(number_styles& into) : into_(into) {}

    void start(text_view name, const xmlChar** attributes, int count) override {
        if (name == "numFmt") {
            const auto id = attribute(attributes, count, "numFmtId");
            const auto code = attribute(attributes, count, "formatCode");
            unsigned number = 0;
            // A declaration with an unreadable id is skipped, as no cell style could be matched to
            // it.
            if (id && code &&
                std::from_chars(id->data(), id->data() + id->size(), number).ec == std::errc()) {
                declared_[number] = is_date_format_code(*code);
            }
        } else if (name == "cellXfs") {
            // `<xf>` also occurs in `<cellStyleXfs>`. Counting those would shift the positions,
            // and cells name their style by its position in `<cellXfs>`.
            in_cell_styles_ = true;
        } else if (name == "xf" && in_cell_styles_) {
            const auto id = attribute(attributes, count, "numFmtId");
            unsigned number = 0;
            if (id) {
                // A missing or unreadable id leaves 0, the general format. An entry is still added
                // below, so that later styles keep their index.
                std::from_chars(id->data(), id->data() + id->size(), number);
            }
            // A declared format takes precedence over a built-in one of the same number. The
            // lookup happens at once, so it relies on `<numFmts>` coming before `<cellXfs>`. If
            // format 164 was declared with a date code and the third `<xf>` names it,
            // `shows_date[2]` becomes true.
            const auto found = declared_.find(number);
            into_.shows_date.push_back(found != declared_.end() ? found->second
                                                                : is_builtin_date_format(number));
        }
    }
    void end(text_view name) override {
        if (name == "cellXfs") {
            in_cell_styles_ = false;
        }
    }
    // More cell styles than a spreadsheet makes are not read on.
    bool wants_more() const override { return into_.shows_date.size() < most_cell_styles; }

  private:
    number_styles& into_;
    // Format number to whether its code shows a date or a time.
    std::map<unsigned, bool> declared_;
    bool in_cell_styles_ = false;
};

// The texts of <si> items, runs joined, phonetic guides (<rPh>) left out.
class shared_strings_reader final : public part_reader {
  public:
    explicit shared_strings_reader(shared_strings& into) : into_(into) {}

    void start(text_view name, const xmlChar**, int) override {
        if (name == "si") {
            in_item_ = true;
        } else if (name == "rPh") {
            // While this is above zero, `<t>` elements belong to a phonetic guide and their text
            // is not taken.
            ++in_guide_;
        } else if (name == "t" && in_item_ && in_guide_ == 0) {
            in_text_ = true;
        }
    }
    void end(text_view name) override {
        if (name == "si") {
            in_item_ = false;
            // Checked before adding, so exactly `most_shared_strings` items are still accepted.
            if (into_.ends.size() == most_shared_strings) {
                refuse("общих строк больше " + std::to_string(most_shared_strings) +
                       ": такой картотеки не бывает");
                return;
            }
            // All texts lie end to end, and an item runs from the previous end to its own.
            // "Иванов" (12 bytes) and "Пётр" (8) give the ends 12 and 20. An empty item repeats
            // the previous end, which keeps the indexes of later items right.
            into_.ends.push_back(into_.texts.size());
        } else if (name == "rPh") {
            --in_guide_;
        } else if (name == "t") {
            in_text_ = false;
        }
    }
    void characters(text_view text) override {
        if (!in_text_) {
            return;
        }
        // The item being read begins where the last finished one ended. Its text can arrive in
        // several calls, one for each run or parser chunk, so the bound is on the sum so far plus
        // the new bytes, tested before anything is appended. The number in the message is the
        // item's index, from 0.
        const std::size_t item_begin = into_.ends.empty() ? 0 : into_.ends.back();
        if (into_.texts.size() + text.size() - item_begin > most_cell_bytes) {
            refuse("общая строка " + std::to_string(into_.ends.size()) + " длиннее " +
                   std::to_string(most_cell_bytes) + " байт, а в запись входит не больше " +
                   std::to_string(longest_field_bytes));
        } else if (into_.texts.size() + text.size() > most_shared_bytes) {
            refuse("в общих строках больше " + std::to_string(most_shared_bytes >> 20) +
                   " МиБ текста: такой картотеки не бывает");
        } else {
            into_.texts.append(text);
        }
    }
    // Stops the parse after a refusal; `read_xlsx` must then look at `refusal` itself to turn it
    // into a fault.
    bool wants_more() const override { return refusal.empty(); }

    std::string refusal;  // the bounds of a real sheet passed

  private:
    void refuse(std::string what) {
        // Only the first refusal is kept, as it names the bound that was passed first.
        if (refusal.empty()) {
            refusal = std::move(what);
        }
    }

    shared_strings& into_;
    bool in_item_ = false;
    int in_guide_ = 0;
    bool in_text_ = false;
};

// ---- Part names ----

std::string folder_of(const std::string& part) {
    // Keeps the slash, so a name can be appended directly: "xl/workbook.xml" gives "xl/", and a
    // part at the root gives an empty string.
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship's target as a part name: from the root when it begins with "/", otherwise
// beside `from`'s folder, with "." and ".." taken away.
std::string part_name(const std::string& from_folder, const std::string& target) {
    // From "xl/", the target "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml",
    // "../docs/a.xml" gives "docs/a.xml" and "/xl/styles.xml" gives "xl/styles.xml". A ".." at the
    // root is dropped, so the result never climbs above it.
    const std::string joined = target.starts_with('/') ? target.substr(1) : from_folder + target;
    std::vector<std::string> segments;
    std::size_t begin = 0;
    // `begin` may equal the size, after a trailing slash or for an empty name; that yields an
    // empty segment, which is skipped.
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

std::optional<std::uint64_t> find_part(const zip_reading& source, const std::string& name) {
    return source.find(name);
}

// For parts the reading cannot do without; where a part may be absent, `find_part` is used and its
// empty result handled.
std::uint64_t required_part(const zip_reading& source, const std::string& name) {
    const std::optional<std::uint64_t> index = find_part(source, name);
    if (!index) {
        throw workbook_fault("в книге нет части " + name);
    }
    return *index;
}

relationships_reader relationships_of(const zip_reading& source, const std::string& part) {
    relationships_reader reader;
    // For "xl/workbook.xml" this is "xl/_rels/workbook.xml.rels". If the archive has no such part,
    // the reader comes back empty, and `read_xlsx` then fails to find the sheet.
    const std::string name =
        folder_of(part) + "_rels/" + part.substr(folder_of(part).size()) + ".rels";
    if (const auto index = find_part(source, name)) {
        parse_part(source, *index, name, reader);
    }
    return reader;
}

}  // namespace

bool looks_like_workbook(std::string_view start) noexcept {
    // Tests only the first four bytes, which any zip archive with a leading entry shares;
    // `read_workbook` decides what the archive holds.
    return start.starts_with(zip_signature);
}

namespace {

workbook_outline read_xlsx(const zip_reading& source, table_reader& table) {
    relationships_reader package;
    // Package relationships are optional here: without them, or without one of the office document
    // type, the usual name "xl/workbook.xml" is tried.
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

    shared_strings shared;
    // A workbook may have no shared strings, but once it declares them the part is required, as
    // cells hold only indexes into it.
    if (const std::optional<std::string> target = parts.of_type(shared_strings_type)) {
        const std::string name = part_name(folder_of(workbook_part), *target);
        shared_strings_reader reader(shared);
        parse_part(source, required_part(source, name), name, reader);
        if (!reader.refusal.empty()) {
            throw workbook_fault("часть " + name + ": " + reader.refusal);
        }
    }
    number_styles styles;
    styles.date1904 = workbook.date1904;
    if (const std::optional<std::string> target = parts.of_type(styles_type)) {
        const std::string name = part_name(folder_of(workbook_part), *target);
        // Unlike shared strings, a declared styles part that is absent is passed over, leaving
        // `shows_date` empty.
        if (const auto index = find_part(source, name)) {
            styles_reader reader(styles);
            parse_part(source, *index, name, reader);
        }
    }
    const std::string sheet_part = part_name(folder_of(workbook_part), sheet->second.target);
    // Looked up before `read_sheet`, the one call here that gets the table, so a missing sheet
    // part is thrown before any row is reported.
    const std::uint64_t sheet_index = required_part(source, sheet_part);
    read_sheet([&](const sheet_bytes& take) { source.read(sheet_index, sheet_part, take); },
               sheet_part, shared, styles, table);
    // The count takes in the sheets that were not read.
    return {workbook.first_name, workbook.sheets};
}

constexpr std::string_view opendocument_type = "application/vnd.oasis.opendocument.";

}  // namespace

workbook_outline read_workbook(std::string_view bytes, table_reader& table) {
    const zip_reading source(bytes);
    if (const auto mimetype = find_part(source, "mimetype")) {
        // The media type must match `ods_media_type` exactly to be read. Other OpenDocument kinds
        // are refused by what follows the common prefix, such as "text"; a type without that
        // prefix falls through to the xlsx check.
        const std::string type = source.start_of(*mimetype, "mimetype", 128);
        if (type.starts_with(opendocument_type)) {
            if (type == ods_media_type) {
                return read_ods(source, table);
            }
            throw workbook_fault(opendocument_refusal(type.substr(opendocument_type.size())));
        }
    }
    // Either part is enough to go on, since `read_xlsx` can start from the package relationships
    // or from the usual workbook name.
    if (!find_part(source, "_rels/.rels") && !find_part(source, "xl/workbook.xml")) {
        if (find_part(source, "word/document.xml")) {
            throw workbook_fault("формат docx не поддерживается: сохраните лист как xlsx или ods");
        }
        throw workbook_fault("файл — архив zip, но не книга xlsx или ods");
    }
    return read_xlsx(source, table);
}

}  // namespace exchange
