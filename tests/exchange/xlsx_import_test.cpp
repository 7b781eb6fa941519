/*
 * Packs workbooks made from XML text, reads them with read_workbook into a table_reader and checks
 * which of three results comes out: records, reports about single rows, or a fault that refuses
 * the whole book. imported_bytes runs that path for nearly all the tests and gathers the three in
 * an `outcome`. Records are compared as the bytes they would have in a file, and messages word for
 * word. Most cases start from one_sheet_workbook and replace or drop a part through `with` and
 * `without`.
 */
#include "exchange/xlsx_import.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "record_samples.hpp"
#include "text/cp866.hpp"
#include "workbook_parts.hpp"

namespace exchange {
namespace {

using namespace text::literals;
using testing::file_image;
using testing::one_sheet_workbook;
using testing::patient;
using testing::workbook_parts;
using testing::zipped;

// `reports` holds the lines the table gives about its rows, `image` the bytes of the records, one
// run after another. An empty `fault` means the book was read to its end.
struct outcome {
    std::vector<std::string> reports;
    std::string image;
    std::string fault;  // a workbook that is not read
};

outcome imported_bytes(const std::string& workbook) {
    outcome result;
    // The callback writes into `result`, and copies each line because it gets only a view of it.
    table_reader table("in.xlsx", table_source::sheet,
                       [&](std::string_view line) { result.reports.emplace_back(line); });
    try {
        read_workbook(workbook, table);
    } catch (const workbook_fault& fault) {
        result.fault = fault.what();
    }
    // finish comes after the last row and before take_records, and is called after a fault as
    // well, so reports gathered up to then are still in the outcome.
    table.finish();
    if (!result.fault.empty()) {
        return result;  // the import is refused whatever rows came before
    }
    // The records come in runs. Joining their images makes the comparison independent of where one
    // run ends and the next begins.
    for (const auto& run : table.take_records()) {
        result.image += file_image(run);
    }
    return result;
}

outcome imported(const workbook_parts& parts) {
    return imported_bytes(zipped(parts));
}

const std::string header_row =
    "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>№</t></is></c>"
    "<c r=\"B1\" t=\"inlineStr\"><is><t>Ф.И.О.</t></is></c>"
    "<c r=\"C1\" t=\"inlineStr\"><is><t>год рождения</t></is></c>"
    "<c r=\"D1\" t=\"inlineStr\"><is><t>участок</t></is></c>"
    "<c r=\"E1\" t=\"inlineStr\"><is><t>диагноз</t></is></c></row>";

// The text is put in unescaped, so a case can pass references such as "&lt;" and see them decoded.
// An empty `reference` gives r="", a cell that does not say where it stands.
std::string inline_text(const std::string& reference, const std::string& text) {
    return "<c r=\"" + reference + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// The value is text, so that a case can choose its spelling: "1950", "1.95E3" or "1950.5".
std::string number(const std::string& reference, const std::string& value) {
    return "<c r=\"" + reference + "\"><v>" + value + "</v></c>";
}

// `parts` is taken by value, so the caller's book stays as it was; a part of that name is
// replaced, or added if there is none.
workbook_parts with(workbook_parts parts, const std::string& name, const std::string& content) {
    parts[name] = content;
    return parts;
}

struct sheet_case {
    const char* name;
    workbook_parts parts;
    std::vector<records::patient_record> records;
};

// Found by GoogleTest when it prints a parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const sheet_case& c, std::ostream* out) {
    *out << c.name;
}

class SheetLayout : public ::testing::TestWithParam<sheet_case> {};

TEST_P(SheetLayout, GivesTheRecordsOfItsRows) {
    // All three results are checked, since a book may give the right records and still a needless
    // report. reports.front() is evaluated only when the check fails, so it is not called on an
    // empty list.
    const outcome result = imported(GetParam().parts);
    EXPECT_EQ(result.fault, "");
    EXPECT_TRUE(result.reports.empty()) << result.reports.front();
    EXPECT_EQ(result.image, file_image(GetParam().records));
}

// What most layouts below must give, however they are written: a name with a comma in it, and a
// record with a negative district and no diagnosis.
const std::vector<records::patient_record> two = {
    patient("Иванов, Иван"_cp866, 1950, 3, "грипп"_cp866), patient("Ли"_cp866, 1961, -1, "")};

workbook_parts with_prefixed_names() {
    workbook_parts parts = one_sheet_workbook("");
    // The element names carry the prefix x:, so they match only by namespace or local name. There
    // is neither header nor number column: the name stands in A, and the second row ends at C,
    // which leaves its diagnosis empty.
    parts["xl/worksheets/sheet1.xml"] =
        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\">"
        "<x:v>1950</x:v></x:c><x:c r=\"C1\"><x:v>3</x:v></x:c><x:c r=\"D1\" t=\"s\"><x:v>1</x:v>"
        "</x:c></x:row><x:row r=\"2\"><x:c r=\"A2\" t=\"inlineStr\"><x:is><x:t>Ли</x:t></x:is>"
        "</x:c><x:c r=\"B2\"><x:v>1961</x:v></x:c><x:c r=\"C2\"><x:v>-1</x:v></x:c></x:row>"
        "</x:sheetData></x:worksheet>";
    parts["xl/sharedStrings.xml"] =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>Иванов, "
        "Иван</t></si><si><t>грипп</t></si></sst>";
    // Two spellings of a target: "/xl/worksheets/sheet1.xml" counts from the root of the archive,
    // "./sharedStrings.xml" from the folder of the workbook part, xl.
    parts["xl/_rels/workbook.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"/xl/worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "sharedStrings\" Target=\"./sharedStrings.xml\"/></Relationships>";
    return parts;
}

// The strict form of the format names its relationships otherwise, and a writer may put the
// parts elsewhere.
workbook_parts in_other_places() {
    workbook_parts parts;
    const std::string strict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
    parts["_rels/.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"a\" Type=\"" +
        strict +
        "/officeDocument\" Target=\"book/main.xml\"/>"
        "</Relationships>";
    // The first sheet is the one listed first, here "a", although its sheetId is the higher and
    // its relationship comes second in the part below. Through s2 it leads to
    // book/sheets/first.xml.
    parts["book/main.xml"] =
        "<workbook xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" xmlns:r=\"" + strict +
        "\"><sheets><sheet name=\"a\" sheetId=\"2\" r:id=\"s2\"/><sheet name=\"b\" sheetId=\"1\" "
        "r:id=\"s1\"/></sheets></workbook>";
    // Targets count from book/, the folder of main.xml: "../other.xml" is other.xml at the root.
    parts["book/_rels/main.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"s1\" Type=\"" +
        strict +
        "/worksheet\" Target=\"../other.xml\"/>"
        "<Relationship Id=\"s2\" Type=\"" +
        strict +
        "/worksheet\" Target=\"sheets/first.xml\"/>"
        "</Relationships>";
    // Rows have no number and cells an empty reference, so their places follow from their order
    // alone.
    parts["book/sheets/first.xml"] =
        "<worksheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><sheetData><row>" +
        inline_text("", "Иванов, Иван") + number("", "1950") + number("", "3") +
        inline_text("", "грипп") + "</row><row>" + inline_text("", "Ли") + number("", "1961") +
        number("", "-1") + "</row></sheetData></worksheet>";
    // The sheet that must not be read: its single cell is neither a header nor a record, so
    // reading it would give a report and fail the case.
    parts["other.xml"] = "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>";
    return parts;
}

// In the shared strings case 1.95E3 is 1950 and 3.0 is 3, the index " 1 " is read despite its
// blanks, the two runs join into "Иванов, Иван", and the reading aid in rPh is left out. Row 9 has
// no cell in E, so its diagnosis is empty. In the case of escapes &#x410; is А and &#1041; is Б.
// In the case of the empty name rows 1 and 2 hold no value and are passed over, while row 3 lacks
// only A and is a record.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SheetLayout,
    ::testing::Values(
        sheet_case{"inline_strings_and_a_header",
                   one_sheet_workbook(header_row + "<row r=\"2\">" + number("A2", "1") +
                                      inline_text("B2", "Иванов, Иван") + number("C2", "1950") +
                                      number("D2", "3") + inline_text("E2", "грипп") +
                                      "</row><row r=\"3\">" + number("A3", "2") +
                                      inline_text("B3", "Ли") + number("C3", "1961") +
                                      number("D3", "-1") + "<c r=\"E3\" s=\"1\"/></row>"),
                   two},
        sheet_case{"shared_strings_runs_and_guides",
                   one_sheet_workbook(
                       "<row r=\"4\"><c r=\"B4\" t=\"s\"><v>0</v></c>" + number("C4", "1.95E3") +
                           number("D4", "3.0") +
                           "<c r=\"E4\" t=\"s\"><v> 1 </v></c></row>"
                           "<row r=\"9\">" +
                           number("A9", "7") + "<c r=\"B9\" t=\"s\"><v>2</v></c>" +
                           number("C9", "1961") + number("D9", "-1") + "</row>",
                       "<si><r><t>Иванов,</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> "
                       "Иван</t></r><rPh><t>いわのふ</t></rPh></si><si><t>грипп</t></si><si><t>"
                       "Ли</t></si>"),
                   two},
        sheet_case{"escapes_and_character_references",
                   one_sheet_workbook("<row>" + inline_text("A1", "&lt;&amp;&gt; &#x410;&#1041;") +
                                      number("B1", "1") + number("C1", "2") +
                                      inline_text("D1", "&quot;x&quot;") + "</row>"),
                   {patient("<&> АБ"_cp866, 1, 2, "\"x\"")}},
        sheet_case{"an_empty_name_and_empty_rows",
                   one_sheet_workbook("<row r=\"1\"/><row r=\"2\"><c r=\"A2\" s=\"3\"/></row>"
                                      "<row r=\"3\">" +
                                      number("B3", "1950") + number("C3", "3") +
                                      inline_text("D3", "грипп") + "</row>"),
                   {patient("", 1950, 3, "грипп"_cp866)}},
        sheet_case{"prefixed_names", with_prefixed_names(), two},
        sheet_case{"rows_after_the_sheet_data_are_not_read",
                   with(one_sheet_workbook("<row>" + inline_text("A1", "Иванов, Иван") +
                                           number("B1", "1950") + number("C1", "3") +
                                           inline_text("D1", "грипп") + "</row><row>" +
                                           inline_text("A2", "Ли") + number("B2", "1961") +
                                           number("C2", "-1") + "</row>"),
                        "xl/worksheets/sheet1.xml",
                        "<worksheet><sheetData><row>" + inline_text("A1", "Иванов, Иван") +
                            number("B1", "1950") + number("C1", "3") + inline_text("D1", "грипп") +
                            "</row><row>" + inline_text("A2", "Ли") + number("B2", "1961") +
                            number("C2", "-1") +
                            "</row></sheetData><x><row><c><v>1</v></c></row></x></worksheet>"),
                   two},
        sheet_case{"strict_names_and_other_places", in_other_places(), two}),
    [](const auto& info) { return std::string(info.param.name); });

struct refused_cell_case {
    const char* name;
    std::string row;  // the second row, after the header
    std::vector<std::string> reports;
};

void PrintTo(const refused_cell_case& c, std::ostream* out) {
    *out << c.name;
}

class RefusedCell : public ::testing::TestWithParam<refused_cell_case> {};

TEST_P(RefusedCell, IsReportedAtItsRow) {
    // The header fixes the columns, so each case tests its row alone. A row with a bad cell gives
    // no record, and the row in the report is the one its r attribute states: r="5" right after
    // row 1 is reported as 5.
    const outcome result = imported(one_sheet_workbook(header_row + GetParam().row));
    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.reports, GetParam().reports);
    EXPECT_TRUE(result.image.empty());
}

// A formula is refused even when its stored result, 1950, would fit. One row may give several
// reports, in the order of its columns, as the date, truth value and error do. 1950.5 fails as not
// whole, 1E300 as out of range. Columns are counted up to the last one used, so a cell in G makes
// 7 although F is empty. The index 3 fails because that book has no shared strings at all.
INSTANTIATE_TEST_SUITE_P(
    Cells, RefusedCell,
    ::testing::Values(
        refused_cell_case{
            "number_for_a_name",
            "<row r=\"5\">" + number("B5", "12") + number("C5", "1") + number("D5", "1") + "</row>",
            {"in.xlsx:5: Ф.И.О.: в ячейке число «12», а нужен текст"}},
        refused_cell_case{"formula_for_a_diagnosis",
                          "<row r=\"2\">" + inline_text("B2", "А") + number("C2", "1") +
                              number("D2", "1") +
                              "<c r=\"E2\" t=\"str\"><f>B2&amp;\"!\"</f><v>А!</v></c></row>",
                          {"in.xlsx:2: диагноз: в ячейке формула, а нужен текст"}},
        refused_cell_case{"formula_for_a_year",
                          "<row r=\"2\">" + inline_text("B2", "А") +
                              "<c r=\"C2\"><f>1900+50</f><v>1950</v></c>" + number("D2", "1") +
                              "</row>",
                          {"in.xlsx:2: год рождения: в ячейке формула, а нужно число"}},
        refused_cell_case{
            "date_truth_and_error",
            "<row r=\"2\">" + inline_text("B2", "А") +
                "<c r=\"C2\" t=\"d\"><v>1950-01-01</v></c>"
                "<c r=\"D2\" t=\"b\"><v>1</v></c>"
                "<c r=\"E2\" t=\"e\"><v>#DIV/0!</v></c></row>",
            {"in.xlsx:2: год рождения: в ячейке дата «01.01.1950», а нужен год: наберите год "
             "отдельно, одним числом (1950), в ячейке без формата даты",
             "in.xlsx:2: участок: в ячейке логическое значение «1», а нужно число",
             "in.xlsx:2: диагноз: в ячейке ошибка «#DIV/0!», а нужен текст"}},
        refused_cell_case{"numbers_not_whole_or_too_large",
                          "<row r=\"3\">" + inline_text("B3", "А") + number("C3", "1950.5") +
                              number("D3", "1E300") + "</row>",
                          {"in.xlsx:3: год рождения «1950.5» — не целое число",
                           "in.xlsx:3: участок «1E300» вне пределов от -128 до 127"}},
        refused_cell_case{"a_sixth_column",
                          "<row r=\"2\">" + inline_text("B2", "А") + number("C2", "1") +
                              number("D2", "1") + inline_text("G2", "лишнее") + "</row>",
                          {"in.xlsx:2: столбцов 7, а нужно 5"}},
        refused_cell_case{"shared_string_missing",
                          "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>3</v></c>" + number("C2", "1") +
                              number("D2", "1") + "</row>",
                          {"in.xlsx:2: ячейка ссылается на общую строку «3», а их в книге 0"}},
        refused_cell_case{"text_outside_code_page_866",
                          "<row r=\"2\">" + inline_text("B2", "Café") + number("C2", "1") +
                              number("D2", "1") + "</row>",
                          {"in.xlsx:2: Ф.И.О.: знака «é» (U+00E9) нет в кодовой странице 866"}}),
    [](const auto& info) { return std::string(info.param.name); });

std::string numbered_rows(int first, int last) {
    std::string rows;
    for (int row = first; row <= last; ++row) {
        const std::string at = std::to_string(row);
        // Each row puts in two line breaks, one after its opening tag and one after its end; the
        // test of the broken XML counts on that. The row number is also the district, so it must
        // not pass 127.
        rows += "<row r=\"" + at + "\">\n" + inline_text("B" + at, "Больной " + at) +
                number("C" + at, std::to_string(1900 + row)) + number("D" + at, at) + "</row>\n";
    }
    return rows;
}

TEST(XlsxImport, RowsCutIntoPiecesKeepTheirOrderNumbersAndFaults) {
    // Row 41 is the only bad one, with 39 good rows before it and 19 after. Exactly one report may
    // come, and it must state 41 wherever the sheet is cut for reading.
    const outcome result = imported(one_sheet_workbook(
        header_row + numbered_rows(2, 40) + "<row r=\"41\">" + inline_text("B41", "Café") +
        number("C41", "1") + number("D41", "1") + "</row>" + numbered_rows(42, 60)));
    EXPECT_EQ(result.reports,
              std::vector<std::string>{
                  "in.xlsx:41: Ф.И.О.: знака «é» (U+00E9) нет в кодовой странице 866"});
}

TEST(XlsxImport, ACommentAmongTheRowsIsReadAsOneReadingWould) {
    std::vector<records::patient_record> expected;
    // The same names, years and districts as numbered_rows makes, so the two must be changed
    // together.
    for (int row = 2; row <= 30; ++row) {
        expected.push_back(patient(std::string("Больной "_cp866) + std::to_string(row),
                                   static_cast<std::int16_t>(1900 + row),
                                   static_cast<std::int8_t>(row), ""));
    }
    // The comment holds what looks like a whole row. Taken for one, it would add a report, and a
    // cut inside it would spoil the rows around it.
    const outcome result = imported(
        one_sheet_workbook(header_row + numbered_rows(2, 20) +
                           "<!-- <row r=\"99\"><c><v>1</v></c></row> -->" + numbered_rows(21, 30)));
    EXPECT_TRUE(result.reports.empty()) << result.reports.front();
    EXPECT_EQ(result.image, file_image(expected));
}

TEST(XlsxImport, BrokenXmlInALaterPieceIsReportedAtItsLine) {
    const outcome result =
        imported(one_sheet_workbook(header_row + numbered_rows(2, 30) + "<row r=\"31\"><c></row>"));
    EXPECT_EQ(result.fault, "часть xl/worksheets/sheet1.xml — неверный XML (строка 59)");
}

// A bare "&" waits for a ";" that could end it: the fault behind it is neither lost nor its rows
// taken without it.
TEST(XlsxImport, AFaultBehindABareAmpersandIsReported) {
    workbook_parts parts = one_sheet_workbook(header_row);
    // This replaces the whole sheet, header row included. No ";" follows the "&", and the text
    // ends inside a tag, so a reader waiting for more must still report the fault once the input
    // ends.
    parts["xl/worksheets/sheet1.xml"] = "<sheetData>&</row><sheetData";
    EXPECT_EQ(imported(parts).fault, "часть xl/worksheets/sheet1.xml — неверный XML (строка 1)");
}

TEST(XlsxImport, AFirstRowThatIsNeitherHeaderNorRecordStopsTheReading) {
    // Row 4 is no record either, but only row 3 may be reported: without a known first row the
    // columns have no meaning, and further reports would only repeat the same trouble.
    const outcome result = imported(one_sheet_workbook(
        "<row r=\"3\">" + inline_text("A3", "Фамилия") + inline_text("B3", "Год") + "</row>" +
        "<row r=\"4\">" + inline_text("A4", "А") + inline_text("B4", "x") + "</row>"));
    EXPECT_EQ(result.reports,
              std::vector<std::string>{
                  "in.xlsx:3: первая строка — не заголовок и не запись: в ней 2 столбца: "
                  "«Фамилия», «Год»; как запись: год рождения «Год» — не целое число; нужна строка "
                  "заголовка «№, Ф.И.О., год рождения, участок, диагноз» (№ можно опустить) или "
                  "запись из 4 или 5 столбцов"});
}

struct fault_case {
    const char* name;
    workbook_parts parts;
    std::string fault;
};

void PrintTo(const fault_case& c, std::ostream* out) {
    *out << c.name;
}

class UnreadableWorkbook : public ::testing::TestWithParam<fault_case> {};

TEST_P(UnreadableWorkbook, IsRefusedWithWhatIsWrong) {
    // The whole text of the fault is compared. The image is empty for any fault, as imported_bytes
    // returns before it takes the records.
    const outcome result = imported(GetParam().parts);
    EXPECT_EQ(result.fault, GetParam().fault);
    EXPECT_TRUE(result.image.empty());
}

// The relationships that point to the dropped part stay, so the book still names what it no longer
// holds. A name that is not there changes nothing.
workbook_parts without(workbook_parts parts, const std::string& name) {
    parts.erase(name);
    return parts;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnreadableWorkbook,
    ::testing::Values(
        fault_case{"no_workbook", without(one_sheet_workbook(""), "xl/workbook.xml"),
                   "в книге нет части xl/workbook.xml"},
        fault_case{"no_sheet_part", without(one_sheet_workbook(""), "xl/worksheets/sheet1.xml"),
                   "в книге нет части xl/worksheets/sheet1.xml"},
        fault_case{
            "no_sheets",
            with(one_sheet_workbook(""), "xl/workbook.xml", "<workbook><sheets/></workbook>"),
            "в книге нет ни одного листа"},
        fault_case{"sheet_not_related",
                   with(one_sheet_workbook(""), "xl/_rels/workbook.xml.rels", "<Relationships/>"),
                   "не найдено, где в книге лежит первый лист"},
        fault_case{"broken_xml",
                   with(one_sheet_workbook(""), "xl/worksheets/sheet1.xml",
                        "<worksheet>\n<sheetData><row></sheetData>"),
                   "часть xl/worksheets/sheet1.xml — неверный XML (строка 2)"},
        fault_case{"a_row_inside_a_row",
                   one_sheet_workbook("<row r=\"1\"><row r=\"2\"><c><v>1</v></c></row></row>"),
                   "часть xl/worksheets/sheet1.xml: строка листа внутри другого элемента"},
        fault_case{"a_sheet_inside_the_sheet",
                   one_sheet_workbook("<row r=\"1\"></row><sheetData><row r=\"2\"></row>"
                                      "</sheetData>"),
                   "часть xl/worksheets/sheet1.xml: лист внутри листа"},
        fault_case{"declared_entities",
                   with(one_sheet_workbook(""), "xl/worksheets/sheet1.xml",
                        "<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\">]><worksheet><sheetData><row><c "
                        "t=\"inlineStr\"><is><t>&a;</t></is></c></row></sheetData></worksheet>"),
                   "часть xl/worksheets/sheet1.xml описывает сущности (DTD): такая книга не "
                   "читается"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XlsxImport, BytesThatAreNoArchiveAreRefused) {
    table_reader table("in.xlsx", table_source::sheet, [](std::string_view) {});
    // Only the start is looked at here: "PK", 3, 4 opens a zip archive with parts in it, so
    // garbage behind it still passes. "PK", 5, 6 is how an archive without parts begins, and the
    // last text is the start of a CSV header.
    EXPECT_TRUE(looks_like_workbook("PK\x03\x04garbage"));
    EXPECT_FALSE(looks_like_workbook("PK\x05\x06"));
    EXPECT_FALSE(looks_like_workbook("№,Ф.И.О."));
    try {
        // The same bytes that passed by their start are refused once they are opened as an
        // archive.
        read_workbook("PK\x03\x04garbage", table);
        FAIL() << "read";
    } catch (const workbook_fault& fault) {
        EXPECT_EQ(std::string(fault.what()), "файл не читается как книга: это не архив zip");
    }
}

}  // namespace
}  // namespace exchange
