/*
 * Produces an xlsx workbook's XML: five constant parts returned as a table, and one sheet built at
 * run time in a byte_buffer. The sheet comes from sheet_start, then sheet_rows, then sheet_end;
 * the first leaves <sheetData> open and the last closes it, so their output is well formed only
 * when joined in that order. sheet_rows keeps no state between calls beyond a shared read-only
 * table of character forms, so runs of records can be written into separate buffers as long as
 * each call gets its right first number. xlsx_layout bundles these functions for a caller that
 * works with any workbook_layout.
 */
#include "exchange/xlsx_parts.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "exchange/csv_columns.hpp"
#include "exchange/text_codec.hpp"
#include "exchange/xml_text.hpp"
#include "text/utf8.hpp"

namespace exchange {
namespace {

// Written at run time in front of the sheet; the fixed parts carry the same declaration inside
// their own literals.
constexpr std::string_view xml_declaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Part names here start with a slash, unlike the archive names in `parts` and sheet_part_name.
// Renaming a part means changing it here, there and in the relationship that targets it.
constexpr std::string_view content_types =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "</Types>";

constexpr std::string_view package_relationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/>"
    "</Relationships>";

// The sheet's r:id must match an Id in workbook_relationships. The print title repeats the sheet's
// name in quotes, so both change together, and localSheetId counts sheets from 0.
constexpr std::string_view workbook =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<bookViews><workbookView activeTab=\"0\"/></bookViews>"
    "<sheets><sheet name=\"Картотека\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
    "<definedNames>"
    "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">'Картотека'!$1:$1</definedName>"
    "</definedNames>"
    "</workbook>";

// Targets are relative to the folder of the workbook part: worksheets/sheet1.xml means
// xl/worksheets/sheet1.xml, which is sheet_part_name.
constexpr std::string_view workbook_relationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "</Relationships>";

// Cell styles: 0 the default, 1 bold (the header), 2 text (number format "@", the names and
// diagnoses).
constexpr std::string_view styles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"@\"/></numFmts>"
    "<fonts count=\"2\">"
    "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "</fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>"
    "<cellXfs count=\"3\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

// `stored` is left at its default, so these parts are marked for compression. The sheet is absent
// because its bytes depend on the records.
constexpr std::array<package_part, 5> parts{{
    {"[Content_Types].xml", content_types},
    {"_rels/.rels", package_relationships},
    {"xl/workbook.xml", workbook},
    {"xl/_rels/workbook.xml.rels", workbook_relationships},
    {"xl/styles.xml", styles},
}};

// The sheet before its extent, and from the extent to the header row's cells; it is printed
// landscape, one page wide, with the header row on every page (the workbook's print titles) and
// the page's number in its footer. The widths are in
// characters (the header's names; room for a long name or diagnosis) with the padding of a cell
// added, as spreadsheets store them.
constexpr std::string_view sheet_opening =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>"
    "<dimension ref=\"A1:E";
// The first quote closes the dimension's ref after the row number that sheet_start writes. The
// text ends inside row 1, which sheet_start fills and closes.
constexpr std::string_view sheet_view_and_columns =
    "\"/>"
    "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
    "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
    "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/>"
    "</sheetView></sheetViews>"
    "<sheetFormatPr defaultRowHeight=\"15\"/>"
    "<cols>"
    "<col min=\"1\" max=\"1\" width=\"8.7109375\" customWidth=\"1\"/>"
    "<col min=\"2\" max=\"2\" width=\"45.7109375\" style=\"2\" customWidth=\"1\"/>"
    "<col min=\"3\" max=\"3\" width=\"14.7109375\" customWidth=\"1\"/>"
    "<col min=\"4\" max=\"4\" width=\"9.7109375\" customWidth=\"1\"/>"
    "<col min=\"5\" max=\"5\" width=\"35.7109375\" style=\"2\" customWidth=\"1\"/>"
    "</cols>"
    "<sheetData><row r=\"1\">";
// fitToHeight 0 leaves the number of pages down unlimited, and takes effect through fitToPage in
// sheet_opening. The footer codes are &C, &P and &N, with each ampersand escaped for XML.
constexpr std::string_view sheet_closing =
    "</sheetData>"
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
    "footer=\"0.3\"/>"
    "<pageSetup paperSize=\"9\" orientation=\"landscape\" fitToWidth=\"1\" fitToHeight=\"0\"/>"
    "<headerFooter><oddFooter>&amp;CСтраница &amp;P из &amp;N</oddFooter></headerFooter>"
    "</worksheet>";

// One letter per entry of column_names, which sheet_start uses as the index here; a further column
// also needs the "E" of the dimension, a <col> and a cell in sheet_rows.
constexpr std::array<char, 5> column_letters{'A', 'B', 'C', 'D', 'E'};

// Enough for both integer types written here: 18446744073709551615 has 20 digits, and
// -9223372036854775808 takes 20 characters with its sign.
constexpr std::size_t longest_number = 20;
// The markup of a row, its numbers and its two texts at their longest, with room to spare.
constexpr std::size_t most_row_bytes =
    512 + (records::full_name_max + records::diagnosis_max) * longest_form;

// Leaves the r attribute's quote open, so what a caller writes next must begin by closing it.
// Column 'B' and row "7" give <c r="B7.
char* cell_start(char* at, char column, std::string_view row) noexcept {
    at = put(at, "<c r=\"");
    *at++ = column;
    return put(at, row);
}

char* number_cell(char* at, char column, std::string_view row, std::int64_t value) noexcept {
    // With no t attribute a cell's value is a number, and with no s attribute it has style 0.
    at = put(cell_start(at, column, row), "\"><v>");
    // The result's error code needs no check, since longest_number holds any int64_t.
    at = std::to_chars(at, at + longest_number, value).ptr;
    return put(at, "</v></c>");
}

// A blank at either end of a text is kept only where the XML says so; the no-break space
// (0xFF) is marked too, as a reader might trim it.
bool has_blank_at_an_end(std::string_view cp866) noexcept {
    const auto blank = [](char byte) { return byte == ' ' || byte == '\xFF'; };
    // The text must not be empty: front and back have no meaning then.
    return blank(cp866.front()) || blank(cp866.back());
}

// `forms`' room for a whole text is left by most_row_bytes.
char* text_cell(char* at, char column, std::string_view row, std::string_view cp866,
                const xml_forms& forms) noexcept {
    at = cell_start(at, column, row);
    // Tested before has_blank_at_an_end, which needs at least one byte. The cell is still written,
    // to keep its text style.
    if (cp866.empty()) {
        return put(at, "\" s=\"2\"/>");
    }
    at = put(at, "\" s=\"2\" t=\"inlineStr\"><is>");
    at = has_blank_at_an_end(cp866) ? put(at, "<t xml:space=\"preserve\">") : put(at, "<t>");
    for (const char byte : cp866) {
        at = put_form(at, forms, byte);
    }
    return put(at, "</t></is></c>");
}

}  // namespace

const xml_forms& the_xml_forms() noexcept {
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static const xml_forms built = [] {
        xml_forms forms;
        for (unsigned byte = 0; byte < 256; ++byte) {
            const text::utf8::encoded utf8 =
                text::utf8::encode(exchanged_character(static_cast<std::uint8_t>(byte)));
            forms[byte] = form_of(std::string_view(utf8.bytes, utf8.size));
        }
        // These must follow the loop, which would otherwise overwrite them with the bare
        // characters. Quotes need no escape, as the forms go into element content and not into
        // attributes.
        forms['<'] = form_of("&lt;");
        forms['>'] = form_of("&gt;");
        forms['&'] = form_of("&amp;");
        return forms;
    }();
    return built;
}

std::span<const package_part> fixed_parts() noexcept {
    return parts;
}

void sheet_start(std::uint64_t records, byte_buffer& out) {
    out.append(xml_declaration);
    out.append(sheet_opening);
    // The header row counts too: 3 records give the extent A1:E4.
    out.append(std::to_string(records + 1));
    out.append(sheet_view_and_columns);
    for (std::size_t column = 0; column < column_names.size(); ++column) {
        out.append("<c r=\"");
        out.append({&column_letters[column], 1});
        out.append("1\" s=\"1\" t=\"inlineStr\"><is><t>");
        out.append(column_names[column]);  // no name holds a character XML reserves
        out.append("</t></is></c>");
    }
    out.append("</row>");
}

void sheet_rows(std::span<const records::patient_record> records, std::uint64_t first_number,
                byte_buffer& out) {
    const xml_forms& forms = the_xml_forms();
    std::uint64_t number = first_number;
    char row_digits[longest_number];
    for (const records::patient_record& record : records) {
        // The header takes row 1, so record 1 stands in row 2, and a run starting at 1001 begins
        // with row 1002. The view points into row_digits and holds until the next record
        // overwrites it.
        const std::string_view row(
            row_digits, std::to_chars(row_digits, row_digits + sizeof row_digits, number + 1).ptr);
        // Room is asked for once per record at the longest possible size, so the cell writers go
        // on without bounds checks. A new column or longer markup must still fit in
        // most_row_bytes.
        char* const start = out.room(most_row_bytes);
        char* at = put(start, "<row r=\"");
        at = put(put(at, row), "\">");
        at = number_cell(at, 'A', row, static_cast<std::int64_t>(number));
        at = text_cell(at, 'B', row, records::full_name(record), forms);
        at = number_cell(at, 'C', row, records::birth_year(record));
        at = number_cell(at, 'D', row, records::district(record));
        at = text_cell(at, 'E', row, records::diagnosis(record), forms);
        at = put(at, "</row>");
        // Only the bytes written count towards the output; the unused rest of the room does not.
        out.keep(static_cast<std::size_t>(at - start));
        ++number;
    }
}

void sheet_end(byte_buffer& out) {
    out.append(sheet_closing);
}

const workbook_layout& xlsx_layout() noexcept {
    // The initialisers follow the order of workbook_layout's fields.
    static constexpr workbook_layout layout{fixed_parts, sheet_part_name, sheet_start, sheet_rows,
                                            sheet_end};
    return layout;
}

}  // namespace exchange
