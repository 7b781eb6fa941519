/*
 * Builds the XML of an exported spreadsheet from constant texts and one part made in pieces. Four
 * small parts are complete at compile time. content.xml comes from content_start, which leaves the
 * table open, content_rows, which adds whole rows, and content_end, which closes it, so they must
 * run in that order. ods_layout hands them out together as one set of functions. Rows are
 * formatted straight into the buffer: each cell function takes the place to write at and returns
 * the place behind its last byte, and none is told where the room ends, so content_rows asks for
 * the longest row's room first.
 */
#include "exchange/ods_parts.hpp"

#include <array>
#include <charconv>
#include <string>

#include "exchange/csv_columns.hpp"
#include "exchange/xml_text.hpp"

namespace exchange {
namespace {

// A macro rather than a constant, because only adjacent string literals are joined by the
// compiler; a string_view could not be spliced into the middle of another. It begins with a blank
// so that it can follow an element's name directly. The styles and content.xml share it, while the
// settings declare the two namespaces they need themselves.
#define ODS_NAMESPACES                                                                      \
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""                    \
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""                      \
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""                        \
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""                      \
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""                 \
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""             \
    " xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\"" \
    " office:version=\"1.3\""

// The same text stands in the manifest's entry for "/" and in ods_media_type of ods_import.hpp; a
// change to one has to be made in all three. There is no line break at its end, as the member
// holds the media type and nothing else.
constexpr std::string_view mimetype = "application/vnd.oasis.opendocument.spreadsheet";

// Names content.xml too, although that part is not among the fixed ones below, because it is in
// the finished archive all the same. A part added to the package needs an entry here as well as in
// `parts`.
constexpr std::string_view manifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.3\">"
    "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
    "<manifest:file-entry manifest:full-path=\"settings.xml\" manifest:media-type=\"text/xml\"/>"
    "</manifest:manifest>";

// The page: A4 landscape, scaled to one page wide and as many pages high as it takes, the
// page's number and count in the footer.
constexpr std::string_view styles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-styles" ODS_NAMESPACES
    ">"
    "<office:styles>"
    "<style:default-style style:family=\"table-cell\">"
    "<style:text-properties fo:font-size=\"10pt\"/></style:default-style>"
    "<style:style style:name=\"Default\" style:family=\"table-cell\"/>"
    "</office:styles>"
    "<office:automatic-styles>"
    "<style:page-layout style:name=\"pm1\">"
    "<style:page-layout-properties fo:page-width=\"29.7cm\" fo:page-height=\"21cm\" "
    "style:print-orientation=\"landscape\" fo:margin-top=\"1cm\" fo:margin-bottom=\"1cm\" "
    "fo:margin-left=\"1.5cm\" fo:margin-right=\"1.5cm\" style:scale-to-X=\"1\" "
    "style:scale-to-Y=\"0\" loext:scale-to-X=\"1\" loext:scale-to-Y=\"0\"/>"
    "<style:footer-style><style:header-footer-properties fo:min-height=\"0.6cm\" "
    "fo:margin-top=\"0.25cm\"/></style:footer-style>"
    "</style:page-layout>"
    "</office:automatic-styles>"
    "<office:master-styles>"
    "<style:master-page style:name=\"Register\" style:page-layout-name=\"pm1\">"
    "<style:header style:display=\"false\"/>"
    "<style:footer><text:p>Страница <text:page-number>1</text:page-number> из "
    "<text:page-count>1</text:page-count></text:p></style:footer>"
    "</style:master-page>"
    "</office:master-styles>"
    "</office:document-styles>";

// The view: the sheet's first row frozen.
constexpr std::string_view settings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-settings "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" office:version=\"1.3\">"
    "<office:settings>"
    "<config:config-item-set config:name=\"ooo:view-settings\">"
    "<config:config-item-map-indexed config:name=\"Views\">"
    "<config:config-item-map-entry>"
    "<config:config-item config:name=\"ViewId\" config:type=\"string\">view1</config:config-item>"
    "<config:config-item-map-named config:name=\"Tables\">"
    "<config:config-item-map-entry config:name=\"Картотека\">"
    "<config:config-item config:name=\"HorizontalSplitMode\" config:type=\"short\">0"
    "</config:config-item>"
    "<config:config-item config:name=\"VerticalSplitMode\" config:type=\"short\">2"
    "</config:config-item>"
    "<config:config-item config:name=\"HorizontalSplitPosition\" config:type=\"int\">0"
    "</config:config-item>"
    "<config:config-item config:name=\"VerticalSplitPosition\" config:type=\"int\">1"
    "</config:config-item>"
    "<config:config-item config:name=\"ActiveSplitRange\" config:type=\"short\">2"
    "</config:config-item>"
    "<config:config-item config:name=\"PositionLeft\" config:type=\"int\">0</config:config-item>"
    "<config:config-item config:name=\"PositionRight\" config:type=\"int\">0</config:config-item>"
    "<config:config-item config:name=\"PositionTop\" config:type=\"int\">0</config:config-item>"
    "<config:config-item config:name=\"PositionBottom\" config:type=\"int\">1"
    "</config:config-item>"
    "</config:config-item-map-entry>"
    "</config:config-item-map-named>"
    "<config:config-item config:name=\"ActiveTable\" config:type=\"string\">Картотека"
    "</config:config-item>"
    "</config:config-item-map-entry>"
    "</config:config-item-map-indexed>"
    "</config:config-item-set>"
    "</office:settings>"
    "</office:document-settings>";

// The order is the order of the span handed out, and the mimetype has to stay first: with its
// `true` (kept uncompressed) the file's type can be recognised from the first bytes of the
// archive. The other parts leave that flag at its default.
constexpr std::array<package_part, 4> parts{{
    {"mimetype", mimetype, true},
    {"META-INF/manifest.xml", manifest},
    {"styles.xml", styles},
    {"settings.xml", settings},
}};

// content.xml up to the header row's cells: the styles of the columns (widths), of the cells
// (ce1 bold, ce2 text: a text data style) and of the table (its page), then the columns.
constexpr std::string_view content_opening =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content" ODS_NAMESPACES
    ">"
    "<office:automatic-styles>"
    "<style:style style:name=\"co1\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"1.7cm\"/></style:style>"
    "<style:style style:name=\"co2\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"8.5cm\"/></style:style>"
    "<style:style style:name=\"co3\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"2.8cm\"/></style:style>"
    "<style:style style:name=\"co4\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"1.9cm\"/></style:style>"
    "<style:style style:name=\"co5\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"6.7cm\"/></style:style>"
    "<style:style style:name=\"ta1\" style:family=\"table\" style:master-page-name=\"Register\">"
    "<style:table-properties table:display=\"true\"/></style:style>"
    "<number:text-style style:name=\"N100\"><number:text-content/></number:text-style>"
    "<style:style style:name=\"ce1\" style:family=\"table-cell\" "
    "style:parent-style-name=\"Default\"><style:text-properties fo:font-weight=\"bold\" "
    "style:font-weight-asian=\"bold\" style:font-weight-complex=\"bold\"/></style:style>"
    "<style:style style:name=\"ce2\" style:family=\"table-cell\" "
    "style:parent-style-name=\"Default\" style:data-style-name=\"N100\"/>"
    "</office:automatic-styles>"
    "<office:body><office:spreadsheet>"
    "<table:table table:name=\"Картотека\" table:style-name=\"ta1\">"
    "<table:table-column table:style-name=\"co1\" table:default-cell-style-name=\"Default\"/>"
    "<table:table-column table:style-name=\"co2\" table:default-cell-style-name=\"ce2\"/>"
    "<table:table-column table:style-name=\"co3\" table:default-cell-style-name=\"Default\"/>"
    "<table:table-column table:style-name=\"co4\" table:default-cell-style-name=\"Default\"/>"
    "<table:table-column table:style-name=\"co5\" table:default-cell-style-name=\"ce2\"/>"
    "<table:table-header-rows><table:table-row>";
// Closes, from the inside out, what content_opening left open: the table, the spreadsheet, the
// body and the document. The header row and its group are not among them, since content_start has
// closed those already.
constexpr std::string_view content_closing =
    "</table:table></office:spreadsheet></office:body></office:document-content>";

// Enough for any 64-bit value: the lowest signed one has a minus sign and 19 digits, the highest
// unsigned one 20 digits. No place is kept for a terminating zero, which to_chars does not write.
constexpr std::size_t longest_number = 20;
// A text's character takes at most 24 bytes: its form, or its part of a run of blanks.
constexpr std::size_t most_character_bytes = 24;
// The 1024 bytes cover everything in a row but the texts' characters: the tags of the row and its
// five cells and the digits of three numbers, each written twice, come to about 650 bytes at most.
// Longer tags or a further cell must be counted against the rest, and a further text needs its
// maximum in the sum.
constexpr std::size_t most_row_bytes =
    1024 + (records::full_name_max + records::diagnosis_max) * most_character_bytes;

// The number is written twice: the attribute is the value a spreadsheet calculates with, the
// paragraph is the text shown. For 1987 the cell holds office:value="1987" and the paragraph 1987.
char* number_cell(char* at, std::int64_t value) noexcept {
    char digits[longest_number];
    // to_chars returns the end of the digits it wrote, which gives the view its length. It cannot
    // run out of room here, so its error code is not looked at.
    const std::string_view number(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    at = put(at, "<table:table-cell office:value-type=\"float\" office:value=\"");
    at = put(at, number);
    at = put(at, "\"><text:p>");
    at = put(at, number);
    return put(at, "</text:p></table:table-cell>");
}

// `count` blanks as the format keeps them.
char* blanks(char* at, std::size_t count) noexcept {
    // Without a count text:s stands for one blank, so the shorter form says the same.
    if (count == 1) {
        return put(at, "<text:s/>");
    }
    // The count includes the element itself: three blanks are one text:s with text:c="3", 20 bytes
    // in all and so well below the 72 that three characters are allowed.
    at = put(at, "<text:s text:c=\"");
    at = std::to_chars(at, at + longest_number, count).ptr;
    return put(at, "\"/>");
}

// A text's paragraph: a blank between two other characters is written as it is; any other run
// of blanks (at an end, or more than one) as text:s, since a reader drops or joins those.
char* text_cell(char* at, std::string_view cp866, const xml_forms& forms) noexcept {
    // An empty text still gets its cell, without a type or a paragraph; leaving it out would move
    // the cells behind it one column to the left.
    if (cp866.empty()) {
        return put(at, "<table:table-cell table:style-name=\"ce2\"/>");
    }
    at = put(at,
             "<table:table-cell table:style-name=\"ce2\" office:value-type=\"string\">"
             "<text:p>");
    // The index moves on inside the loop, by one for a character and by a whole run for blanks, so
    // each turn starts at a character or at the first blank of a run.
    for (std::size_t k = 0; k < cp866.size();) {
        if (cp866[k] != ' ') {
            at = put_form(at, forms, cp866[k++]);
            continue;
        }
        std::size_t run = 1;
        while (k + run < cp866.size() && cp866[k + run] == ' ') {
            ++run;
        }
        // The run lies between two other characters only if it neither starts the text nor reaches
        // its end. A text of nothing but blanks counts as not inside and is written as text:s
        // throughout.
        const bool inside = k > 0 && k + run < cp866.size();
        if (inside) {
            *at++ = ' ';
            // The first blank has been written as itself, so only the rest needs the element: "A
            // B" with three blanks becomes A, a blank, text:s with a count of 2, and B.
            if (run > 1) {
                at = blanks(at, run - 1);
            }
        } else {
            // At an end even a single blank needs the element: " A" starts with text:s, as a plain
            // blank there would be lost on reading.
            at = blanks(at, run);
        }
        k += run;
    }
    return put(at, "</text:p></table:table-cell>");
}

// Writes content.xml up to the first record's row. The number it is passed has no influence on the
// text; the parameter is there because the layout's function takes one.
void content_start(std::uint64_t, byte_buffer& out) {
    out.append(content_opening);
    for (const std::string_view name : column_names) {
        out.append(
            "<table:table-cell table:style-name=\"ce1\" office:value-type=\"string\">"
            "<text:p>");
        out.append(name);  // no name holds a character XML reserves, nor two blanks
        out.append("</text:p></table:table-cell>");
    }
    // The row and its group were opened by the last line of content_opening. Closing the group
    // here keeps the records' rows out of it, so that only the names are repeated on the printed
    // pages.
    out.append("</table:table-row></table:table-header-rows>");
}

// Appends one row for each record, numbered from `first_number`: three records from 101 on become
// 101, 102 and 103. Nothing is remembered between calls, so whoever passes the records in several
// spans must pass the matching first number with each. An empty span adds nothing.
void content_rows(std::span<const records::patient_record> records, std::uint64_t first_number,
                  byte_buffer& out) {
    const xml_forms& forms = the_xml_forms();
    std::uint64_t number = first_number;
    for (const records::patient_record& record : records) {
        // Room for the longest possible row is asked for anew with each record, and the row is
        // then written without further checks. `start` is used only until this row is kept.
        char* const start = out.room(most_row_bytes);
        char* at = put(start, "<table:table-row>");
        // The five cells follow the columns co1 to co5 of content_opening and the header's names;
        // a cell takes its meaning from its place alone, so all three orders must change together.
        at = number_cell(at, static_cast<std::int64_t>(number));
        at = text_cell(at, records::full_name(record), forms);
        at = number_cell(at, records::birth_year(record));
        at = number_cell(at, records::district(record));
        at = text_cell(at, records::diagnosis(record), forms);
        at = put(at, "</table:table-row>");
        // Only the bytes really written become part of the output; the rest of the reserved room
        // is free for the next row.
        out.keep(static_cast<std::size_t>(at - start));
        ++number;
    }
}

void content_end(byte_buffer& out) {
    out.append(content_closing);
}

std::span<const package_part> ods_fixed_parts() noexcept {
    return parts;
}

}  // namespace

// The entries are the fixed parts, the name of the part made in pieces, and its start, rows and
// end. The layout is a static constant, so the reference stays valid for the whole run.
const workbook_layout& ods_layout() noexcept {
    static constexpr workbook_layout layout{ods_fixed_parts, "content.xml", content_start,
                                            content_rows, content_end};
    return layout;
}

}  // namespace exchange
