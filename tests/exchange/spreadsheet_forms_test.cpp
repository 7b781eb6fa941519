// What desks save and type, read as they meant it or refused for its real reason: headers as
// people type them, empty rows, dates in number cells (by the cell's style in xlsx, by the cell
// type in ods, by the text in a CSV), OpenDocument spreadsheets, and the files of other formats.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoded_as.hpp"
#include "exchange/cell_dates.hpp"
#include "exchange/csv_import.hpp"
#include "exchange/known_formats.hpp"
#include "exchange/xlsx_import.hpp"
#include "record_samples.hpp"
#include "text/cp866.hpp"
#include "workbook_parts.hpp"

namespace exchange {
namespace {

using namespace text::literals;
using testing::encoded_as;
using testing::file_image;
using testing::ods_workbook;
using testing::one_sheet_workbook;
using testing::patient;
using testing::workbook_parts;
using testing::zipped;

// What one reading left behind. Reports are lines about single rows or cells and let the reading
// go on, while a fault is the text of the exception that ended it. The image joins the records
// taken over, so tests compare bytes. The outline is filled for workbooks that were read through;
// a CSV or a fault leaves it at its defaults.
struct outcome {
    std::vector<std::string> reports;
    std::string image;
    std::string fault;
    workbook_outline outline;
};

// Feeds the whole text in one piece. reader.finish() must come before take_records(), since the
// last line may still be waiting for its end. The encoding is not passed in, so the reader has to
// find it from the bytes.
outcome read_csv(std::string_view input) {
    outcome result;
    table_reader table("in.csv", table_source::csv,
                       [&](std::string_view line) { result.reports.emplace_back(line); });
    csv_reader reader(table);
    reader.feed(input);
    reader.finish();
    for (const auto& run : table.take_records()) {
        result.image += file_image(run);
    }
    return result;
}

// The name goes to the table, which puts it at the start of its reports; read_workbook itself gets
// the zipped bytes and the table.
outcome read_book(const workbook_parts& parts, const char* name = "in.xlsx") {
    outcome result;
    table_reader table(name, table_source::sheet,
                       [&](std::string_view line) { result.reports.emplace_back(line); });
    // A fault is kept as text and not passed on, so a test can compare it. The table is finished
    // and emptied in either case.
    try {
        result.outline = read_workbook(zipped(parts), table);
    } catch (const workbook_fault& fault) {
        result.fault = fault.what();
    }
    table.finish();
    for (const auto& run : table.take_records()) {
        result.image += file_image(run);
    }
    return result;
}

// The record that differently written inputs below must produce, byte for byte.
const std::string one_patient =
    file_image(std::vector{patient("Иванов"_cp866, 1950, 3, "грипп"_cp866)});

// ---- Headers ----

class HeaderVariant : public ::testing::TestWithParam<const char*> {};

// The header is followed by one good row. An empty report list and exactly that one record show
// that the first line was taken neither for a patient nor for a fault.
TEST_P(HeaderVariant, IsTakenAsTheHeader) {
    const outcome result = read_csv(std::string(GetParam()) + "\r\nИванов;1950;3;грипп\r\n");
    EXPECT_TRUE(result.reports.empty()) << result.reports.front();
    EXPECT_EQ(result.image, one_patient);
}

// The variants differ in dots, letter case, and blanks around and between words, and include a
// no-break space (U+00A0) and an invisible zero-width space (U+200B). English names are accepted
// as well, and so are empty columns after the last one. None has the № column, which may be left
// out.
INSTANTIATE_TEST_SUITE_P(Headers, HeaderVariant,
                         ::testing::Values("ФИО;год рождения;участок;диагноз",
                                           "Ф. И. О.;год рождения;участок;диагноз",
                                           "ф.и.о;Год Рождения;УЧАСТОК;Диагноз",
                                           " Ф.И.О. ;год рождения\u00A0;участок.;диагноз ",
                                           "Ф.И.О.;год  рождения;участок;диагноз\u200B",
                                           "Full name;Year of birth;District;Diagnosis",
                                           "Ф.И.О.;год рождения;участок;диагноз;;"));

// Columns count from 1 with № included, so "телефон" is the sixth. The row below is good in
// itself, but no record is taken once the header is refused.
TEST(Headers, AnExtraColumnIsNamedByItsHeaderAndNumber) {
    const outcome result =
        read_csv("№;Ф.И.О.;год рождения;участок;диагноз;телефон\r\n1;Иванов;1950;3;грипп;22\r\n");
    EXPECT_EQ(result.reports,
              std::vector<std::string>{
                  "in.csv:1: лишний столбец 6 «телефон»: нужны только столбцы №, Ф.И.О., год "
                  "рождения, участок, диагноз (№ можно опустить); уберите лишние столбцы"});
    EXPECT_TRUE(result.image.empty());
}

// Without № the four known columns are 1 to 4, so "врач" is the fifth, and the one after it is
// merely counted. The cells carry no reference, so their columns follow from their order.
TEST(Headers, AnExtraColumnAfterTheFourIsNamedToo) {
    const outcome result = read_book(one_sheet_workbook(
        "<row r=\"1\"><c t=\"inlineStr\"><is><t>Ф.И.О.</t></is></c><c t=\"inlineStr\"><is><t>год "
        "рождения</t></is></c><c t=\"inlineStr\"><is><t>участок</t></is></c><c "
        "t=\"inlineStr\"><is><t>диагноз</t></is></c><c t=\"inlineStr\"><is><t>врач</t></is></c>"
        "<c t=\"inlineStr\"><is><t>телефон</t></is></c></row>"));
    EXPECT_EQ(result.reports,
              std::vector<std::string>{
                  "in.xlsx:1: лишний столбец 5 «врач» (и ещё 1 за ним): нужны только столбцы №, "
                  "Ф.И.О., год рождения, участок, диагноз (№ можно опустить); уберите лишние "
                  "столбцы"});
}

// ---- Empty rows ----

TEST(EmptyRows, OfAWindows1251CsvArePassedOverWhateverTheirSeparators) {
    // The empty rows have as many separators as the header, one more than it, or blanks between
    // them. None may be reported as a patient without a name or as a row with too many columns.
    const outcome result = read_csv(encoded_as(
        "WINDOWS-1251",
        "Ф.И.О.;год рождения;участок;диагноз\r\n;;;\r\nИванов;1950;3;грипп\r\n;;;;\r\n ; ;;\r\n"));
    EXPECT_TRUE(result.reports.empty()) << result.reports.front();
    EXPECT_EQ(result.image, one_patient);
}

// Imitates a sheet saved to its full size: 1 header row, 5 empty ones, 1 patient and 1048569 empty
// ones make 1048576, exactly the limit, so a miscount by one would turn it into a fault. The
// patient's row has 4 filled cells and 1020 empty ones, 1024 in all.
TEST(EmptyRows, OfAnOdsArePassedOverHoweverManyAreRepeated) {
    const outcome result = read_book(
        ods_workbook(
            "<table:table table:name=\"Лист1\"><table:table-row>"
            "<table:table-cell "
            "office:value-type=\"string\"><text:p>Ф.И.О.</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"string\"><text:p>год рождения</text:p>"
            "</table:table-cell><table:table-cell office:value-type=\"string\"><text:p>участок"
            "</text:p></table:table-cell><table:table-cell office:value-type=\"string\"><text:p>"
            "диагноз</text:p></table:table-cell></table:table-row>"
            "<table:table-row table:number-rows-repeated=\"5\"><table:table-cell "
            "table:number-columns-repeated=\"1024\"/></table:table-row>"
            "<table:table-row><table:table-cell "
            "office:value-type=\"string\"><text:p>Иванов</text:p>"
            "</table:table-cell><table:table-cell office:value-type=\"float\" "
            "office:value=\"1950\">"
            "<text:p>1950</text:p></table:table-cell><table:table-cell office:value-type=\"float\" "
            "office:value=\"3\"><text:p>3</text:p></table:table-cell><table:table-cell "
            "office:value-type=\"string\"><text:p>грипп</text:p></table:table-cell>"
            "<table:table-cell table:number-columns-repeated=\"1020\"/></table:table-row>"
            "<table:table-row table:number-rows-repeated=\"1048569\"><table:table-cell "
            "table:number-columns-repeated=\"1024\"/></table:table-row></table:table>"),
        "in.ods");
    EXPECT_TRUE(result.reports.empty()) << result.reports.front();
    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.image, one_patient);
}

// ---- Dates ----

TEST(Dates, TypedIntoTheYearOfACsvThatCalcWroteAreRefusedAsDates) {
    // A CSV has no cell types, so the text alone must give the date away, here in the dotted form,
    // with a time, and in ISO form. The report quotes the cell as typed. For the year it also
    // offers the year found in the date; for the district it can only ask for the value again.
    const outcome result =
        read_csv(encoded_as("WINDOWS-1251",
                            "Ф.И.О.;год рождения;участок;диагноз\r\nИванов;01.01.1950;3;грипп\r\n"
                            "Петров;1950;15.03.2020 10:30;\r\nСидоров;1950-01-01;3;\r\n"));
    EXPECT_EQ(result.reports,
              (std::vector<std::string>{
                  "in.csv:2: год рождения: в ячейке дата «01.01.1950», а нужен год: наберите год "
                  "отдельно, одним числом (1950), в ячейке без формата даты",
                  "in.csv:3: участок: в ячейке дата «15.03.2020 10:30», а нужно число: наберите "
                  "значение заново в ячейке без формата даты",
                  "in.csv:4: год рождения: в ячейке дата «1950-01-01», а нужен год: наберите год "
                  "отдельно, одним числом (1950), в ячейке без формата даты"}));
}

// A workbook whose cell styles are `cell_styles` (the <xf> items of <cellXfs>) after the
// declared formats `formats`, and whose row 2 is `row`.
workbook_parts styled_workbook(const std::string& formats, const std::string& cell_styles,
                               const std::string& row, bool date1904 = false) {
    workbook_parts parts = one_sheet_workbook(
        "<row r=\"1\"><c t=\"inlineStr\"><is><t>Ф.И.О.</t></is></c><c t=\"inlineStr\"><is><t>год "
        "рождения</t></is></c><c t=\"inlineStr\"><is><t>участок</t></is></c><c "
        "t=\"inlineStr\"><is><t>диагноз</t></is></c></row>" +
        row);
    // The entry in cellStyleXfs is a trap: a cell's style number counts the items of cellXfs
    // alone. A reader that counted both lists would take s="1" for the plain style 0 and miss the
    // date.
    parts["xl/styles.xml"] = "<styleSheet><numFmts>" + formats +
                             "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
                             "<cellXfs>" +
                             cell_styles + "</cellXfs></styleSheet>";
    // The styles part is found through the workbook's relationships, so adding the part alone
    // would have no effect. The entry goes before the closing tag, which the base workbook must
    // contain, or insert would throw.
    std::string& relationships = parts["xl/_rels/workbook.xml.rels"];
    relationships.insert(relationships.rfind("</Relationships>"),
                         "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/"
                         "officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>");
    // Switches the workbook to the date system that counts from 1904. The element is placed ahead
    // of the sheets, where the format expects it.
    if (date1904) {
        std::string& workbook = parts["xl/workbook.xml"];
        workbook.insert(workbook.find("<sheets>"), "<workbookPr date1904=\"1\"/>");
    }
    return parts;
}

// One number format with the raw value stored in the year's cell. The name becomes the test's
// name, so it may hold letters, digits and underscores only.
struct styled_case {
    const char* name;
    std::string formats;
    std::string cell_styles;  // style 1 is the year's
    std::string year;         // its value
    std::string report;       // none: read as the year 1950
    bool date1904 = false;
};

class StyledYear : public ::testing::TestWithParam<styled_case> {};

// A plain style is put in front, so the case's own style gets index 1, the one that cell B2 refers
// to. C2 names no style and falls back to style 0, so the district is not taken for a date.
TEST_P(StyledYear, IsADateWhenItsFormatShowsOne) {
    const styled_case& row = GetParam();
    const outcome result = read_book(styled_workbook(
        row.formats, "<xf numFmtId=\"0\"/>" + row.cell_styles,
        "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Иванов</t></is></c><c r=\"B2\" "
        "s=\"1\"><v>" +
            row.year +
            "</v></c><c r=\"C2\"><v>3</v></c><c r=\"D2\" t=\"inlineStr\"><is><t>грипп"
            "</t></is></c></row>",
        row.date1904));
    // An empty report stands for a number that is no date: the row must then give the usual
    // record. Otherwise there must be exactly one report and no record.
    if (row.report.empty()) {
        EXPECT_TRUE(result.reports.empty()) << result.reports.front();
        EXPECT_EQ(result.image, one_patient);
    } else {
        EXPECT_EQ(result.reports, std::vector<std::string>{row.report});
        EXPECT_TRUE(result.image.empty());
    }
}

// Ends with the opening quotation mark, and the advice below begins with the closing one, so a
// case puts just the shown date between them.
const std::string year_refused = "in.xlsx:2: год рождения: в ячейке дата «";
const std::string year_advice =
    "», а нужен год: наберите год отдельно, одним числом (1950), в ячейке без формата даты";

// The year in brackets comes from the date in the cell, so cells dated 1900 need their own
// wording.
const std::string year_advice_1900 =
    "», а нужен год: наберите год отдельно, одним числом (1900), в ячейке без формата даты";

// Serial 18264 is 01.01.1950, and .5 adds 12:00. A value of 0.75 is a time without a day, so the
// advice names no year. The 1900 system counts a 29.02.1900 that never existed as day 60, which is
// why 59 and 60 are both tried. In the 1904 system the same day is 1462 lower: 18264 - 1462 =
// 16802. A bracketed locale before a date pattern does not hide the date, while the "d" in [Red]
// and letters in quotes do not make one.
INSTANTIATE_TEST_SUITE_P(
    Dates, StyledYear,
    ::testing::Values(
        styled_case{"built_in_date", "", "<xf numFmtId=\"14\"/>", "18264",
                    year_refused + "01.01.1950" + year_advice},
        styled_case{"built_in_locale_date", "", "<xf numFmtId=\"57\"/>", "18264",
                    year_refused + "01.01.1950" + year_advice},
        styled_case{"declared_date", "<numFmt numFmtId=\"164\" formatCode=\"DD.MM.YYYY\"/>",
                    "<xf numFmtId=\"164\"/>", "22720",
                    year_refused + "15.03.1962»" +
                        ", а нужен год: наберите год отдельно, одним числом (1962), в ячейке без "
                        "формата даты"},
        styled_case{"declared_with_locale",
                    "<numFmt numFmtId=\"170\" "
                    "formatCode=\"[$-419]d\\ mmmm\\ yyyy;@\"/>",
                    "<xf numFmtId=\"170\"/>", "18264.5",
                    year_refused + "01.01.1950 12:00" + year_advice},
        styled_case{"time_alone", "", "<xf numFmtId=\"20\"/>", "0.75",
                    "in.xlsx:2: год рождения: в ячейке дата «18:00», а нужен год: наберите год "
                    "отдельно, одним числом, в ячейке без формата даты"},
        styled_case{"the_day_that_never_was", "", "<xf numFmtId=\"14\"/>", "60",
                    year_refused + "29.02.1900" + year_advice_1900},
        styled_case{"before_the_day_that_never_was", "", "<xf numFmtId=\"14\"/>", "59",
                    year_refused + "28.02.1900" + year_advice_1900},
        styled_case{"the_1904_system", "", "<xf numFmtId=\"14\"/>", "16802",
                    year_refused + "01.01.1950" + year_advice, true},
        styled_case{"letters_in_quotes_are_no_date",
                    "<numFmt numFmtId=\"165\" "
                    "formatCode=\"0&quot; год&quot;\"/>",
                    "<xf numFmtId=\"165\"/>", "1950", ""},
        styled_case{"a_colour_is_no_date", "<numFmt numFmtId=\"166\" formatCode=\"[Red]0\"/>",
                    "<xf numFmtId=\"166\"/>", "1950", ""},
        styled_case{"a_number_format", "", "<xf numFmtId=\"1\"/>", "1950", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The date style turns numbers into dates, not texts. Both A2 and B2 have it, yet the name stays a
// name and the text "1950" is accepted as the year.
TEST(Dates, ATextInADateStyledCellStaysAText) {
    const outcome result = read_book(styled_workbook(
        "", "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>",
        "<row r=\"2\"><c r=\"A2\" s=\"1\" t=\"inlineStr\"><is><t>Иванов</t></is></c><c r=\"B2\" "
        "s=\"1\" t=\"inlineStr\"><is><t>1950</t></is></c><c r=\"C2\"><v>3</v></c><c r=\"D2\" "
        "t=\"inlineStr\"><is><t>грипп</t></is></c></row>"));
    EXPECT_TRUE(result.reports.empty()) << result.reports.front();
    EXPECT_EQ(result.image, one_patient);
}

// Serial 61 is 01.03.1900 because 60 is taken by the day that never was. A year typed into a cell
// with a date format is its own serial: 1950 shows as 03.05.1905. Seconds are dropped from ISO
// dates and times, and a serial that is no number gives no text.
TEST(Dates, SerialsAreTheDaysOperatorsTyped) {
    EXPECT_EQ(serial_date_text("1", false), "01.01.1900");
    EXPECT_EQ(serial_date_text("61", false), "01.03.1900");
    EXPECT_EQ(serial_date_text("45658", false), "01.01.2025");
    EXPECT_EQ(serial_date_text("0", true), "01.01.1904");
    EXPECT_EQ(serial_date_text("1950", false), "03.05.1905");
    EXPECT_EQ(serial_date_text("x", false), std::nullopt);
    EXPECT_EQ(iso_date_text("1950-01-01T10:30:00"), "01.01.1950 10:30");
    EXPECT_EQ(iso_time_text("PT10H05M00S"), "10:05");
    // Plain years and decimal numbers must not pass for dates, or good rows of a CSV would be
    // refused. Blanks around a real date do not hide it.
    EXPECT_FALSE(looks_like_date("1950"));
    EXPECT_FALSE(looks_like_date("19.5"));
    EXPECT_TRUE(looks_like_date(" 1/2/50 "));
}

// ---- OpenDocument ----

std::string ods_cell(const std::string& inside) {
    // The argument starts inside the opening tag: it brings the attributes, the ">" that ends
    // them, and then the content.
    return "<table:table-cell " + inside + "</table:table-cell>";
}
std::string ods_text(const std::string& text) {
    return ods_cell("office:value-type=\"string\"><text:p>" + text + "</text:p>");
}
// Gives the value twice, as a real file does: in the attribute and as the shown text.
std::string ods_float(const std::string& value) {
    return ods_cell("office:value-type=\"float\" office:value=\"" + value + "\"><text:p>" + value +
                    "</text:p>");
}
// A complete header row with №, so the data rows built on it start with a number cell.
const std::string ods_header = "<table:table-row>" + ods_text("№") + ods_text("ФИО") +
                               ods_text("Год рождения") + ods_text("Участок") +
                               ods_text("Диагноз") + "</table:table-row>";

// The first row covers counted blanks, a span inside the name, and a comment whose text must not
// leak into it. In the second, one text cell repeated twice fills both № and name with "7", and
// the year comes from the value 1.96E3. The covered cell leaves the diagnosis empty. A № that
// breaks the sequence, 7 after 1, is not reported.
TEST(Ods, CellsAreReadAsCalcWritesThem) {
    const outcome result = read_book(
        ods_workbook(
            "<table:table table:name=\"Больные\"><table:table-header-rows>" + ods_header +
            "</table:table-header-rows><table:table-row>" + ods_float("1") +
            ods_cell("office:value-type=\"string\" calcext:value-type=\"string\"><text:p>"
                     "<text:s text:c=\"2\"/>Иванов <text:span>Иван</text:span><text:s/></text:p>"
                     "<office:annotation><text:p>звонил</text:p></office:annotation>") +
            ods_float("1950") + ods_float("3") + ods_text("грипп &amp; <text:s/>ОРЗ") +
            "</table:table-row><table:table-row>" +
            ods_cell("table:number-columns-repeated=\"2\" office:value-type=\"string\">"
                     "<text:p>7</text:p>") +
            ods_cell("office:value-type=\"float\" office:value=\"1.96E3\"><text:p>1960</text:p>") +
            ods_float("-4") +
            "<table:covered-table-cell/></table:table-row></table:table>"
            "<table:table table:name=\"Второй\"><table:table-row>" +
            ods_text("x") + "</table:table-row></table:table>"),
        "in.ods");
    EXPECT_TRUE(result.reports.empty()) << result.reports.front();
    EXPECT_EQ(result.fault, "");
    // "грипп &amp; " ends in a plain blank and text:s adds another, hence the two blanks before
    // "ОРЗ".
    EXPECT_EQ(result.image,
              file_image(std::vector{patient("  Иванов Иван "_cp866, 1950, 3, "грипп &  ОРЗ"_cp866),
                                     patient("7", 1960, -4, "")}));
    EXPECT_EQ(result.outline.sheet_name, "Больные");
    // The second sheet is counted but not read: its lone "x" would otherwise have led to a report.
    EXPECT_EQ(result.outline.sheets, 2u);
}

// The header is row 1 and the repeated empty row stands for rows 2 to 4, so the data lie in rows 5
// and 6. Three faults in row 5 give three reports in column order, so one bad cell does not hide
// the next. Two paragraphs in a cell count as a line break. The formula is refused although the
// cell also holds its result, 2.
TEST(Ods, DatesTimesFormulasAndLineBreaksAreRefusedAtTheirRows) {
    const outcome result = read_book(
        ods_workbook("<table:table table:name=\"Лист1\">" + ods_header +
                     "<table:table-row table:number-rows-repeated=\"3\"/><table:table-row>" +
                     ods_float("1") + ods_text("Иванов") +
                     ods_cell("office:value-type=\"date\" office:date-value=\"1950-01-01\">"
                              "<text:p>01.01.1950</text:p>") +
                     ods_cell("office:value-type=\"time\" office:time-value=\"PT10H30M00S\">"
                              "<text:p>10:30</text:p>") +
                     ods_cell("office:value-type=\"string\"><text:p>грипп</text:p><text:p>ОРЗ"
                              "</text:p>") +
                     "</table:table-row><table:table-row>" + ods_float("2") +
                     ods_cell("table:formula=\"of:=1+1\" office:value-type=\"float\" "
                              "office:value=\"2\"><text:p>2</text:p>") +
                     ods_float("1950") + ods_float("1") + ods_text("x") +
                     "</table:table-row></table:table>"),
        "in.ods");
    EXPECT_EQ(result.reports,
              (std::vector<std::string>{
                  "in.ods:5: год рождения: в ячейке дата «01.01.1950», а нужен год: наберите год "
                  "отдельно, одним числом (1950), в ячейке без формата даты",
                  "in.ods:5: участок: в ячейке дата «10:30», а нужно число: наберите значение "
                  "заново в ячейке без формата даты",
                  "in.ods:5: диагноз: перевод строки внутри ячейки (в записи он пишется знаком "
                  "«◙»)",
                  "in.ods:6: Ф.И.О.: в ячейке формула, а нужен текст"}));
}

// Repeating a cell 100000 times goes past the 16384 columns a sheet can have. This is a fault and
// not a report, so it ends the reading of the workbook.
TEST(Ods, ACellRepeatedPastTheColumnsOfASheetIsRefused) {
    const outcome result = read_book(
        ods_workbook("<table:table table:name=\"Лист1\">" + ods_header + "<table:table-row>" +
                     ods_cell("table:number-columns-repeated=\"100000\" office:value-type="
                              "\"string\"><text:p>x</text:p>") +
                     "</table:table-row></table:table>"),
        "in.ods");
    EXPECT_EQ(result.fault, "строка 2: в ней больше 16384 столбцов");
}

// ---- Bounds ----

TEST(Bounds, ACellBeyondARecordManyTimesOverIsRefusedAtOnce) {
    // The limit of 19200 bytes is 64 times the 300 that a record can take, so 20000 letters exceed
    // it. Row and column in the message come from the reference B7, although this is only the
    // second row element in the sheet.
    const outcome result = read_book(one_sheet_workbook(
        "<row r=\"1\"><c r=\"A1\"/></row><row r=\"7\"><c r=\"B7\" t=\"inlineStr\"><is><t>" +
        std::string(20000, 'a') + "</t></is></c></row>"));
    EXPECT_EQ(result.fault,
              "строка 7, столбец 2: в ячейке больше 19200 байт, а в запись входит не больше 300: "
              "книга не читается");
}

// Shared strings are numbered from 0. The sheet has no rows, so the string is refused without any
// cell using it.
TEST(Bounds, ASharedStringBeyondARecordManyTimesOverIsRefused) {
    const outcome result =
        read_book(one_sheet_workbook("", "<si><t>" + std::string(20000, 'a') + "</t></si>"));
    EXPECT_EQ(result.fault,
              "часть xl/sharedStrings.xml: общая строка 0 длиннее 19200 байт, а в запись входит не "
              "больше 300");
}

// The row number is taken from the attribute, so a single row element is enough to go one past the
// limit of 1048576.
TEST(Bounds, ARowPastTheRowsOfASheetIsRefused) {
    const outcome result =
        read_book(one_sheet_workbook("<row r=\"1048577\"><c><v>1</v></c></row>"));
    EXPECT_EQ(result.fault, "строка 1048577: в листе не бывает больше 1048576 строк");
}

// ---- Other formats ----

struct format_case {
    const char* name;
    // The first bytes of a file, which is all that the recognition gets to see.
    std::string start;
    std::string refusal;  // none: it may be CSV
};

class OtherFormat : public ::testing::TestWithParam<format_case> {};

// No refusal comes back as an empty optional. value_or turns it into the empty text that the cases
// use for input that may be CSV.
TEST_P(OtherFormat, IsRefusedByName) {
    const std::optional<std::string> refusal = unsupported_format(GetParam().start);
    EXPECT_EQ(refusal.value_or(""), GetParam().refusal);
}

// The xls signature is given with its length because zero bytes follow it. Two of the cases begin
// with an XML declaration, one of them behind a byte order mark, so what comes after it must tell
// fods from XML 2003. The last case is UTF-16 with the low byte first: after the mark FF FE, the
// bytes 16 21 are "№", so it must pass as CSV.
INSTANTIATE_TEST_SUITE_P(
    Formats, OtherFormat,
    ::testing::Values(
        format_case{"xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10),
                    "формат xls не поддерживается: сохраните лист как xlsx или ods"},
        format_case{"fods",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
                    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                    "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">",
                    "формат fods не поддерживается: сохраните лист как xlsx или ods"},
        format_case{"xml_2003",
                    "\xEF\xBB\xBF<?xml version=\"1.0\"?><Workbook "
                    "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">",
                    "формат XML 2003 не поддерживается: сохраните лист как xlsx или ods"},
        format_case{"pdf", "%PDF-1.7\n",
                    "формат pdf не поддерживается: сохраните лист как xlsx или ods"},
        format_case{"html", "<!DOCTYPE html><html><table>",
                    "формат html не поддерживается: сохраните лист как xlsx или ods"},
        format_case{"csv", "№,Ф.И.О.,год рождения,участок,диагноз\r\n", ""},
        format_case{"utf16_csv", "\xFF\xFE\x16!", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// These are valid zip archives, so their first bytes say nothing and the entries decide: the
// content of "mimetype" for odt, the name "word/document.xml" for docx. An archive with neither
// gets the general refusal.
TEST(OtherFormats, ArchivesThatAreNoWorkbookAreRefusedByName) {
    EXPECT_EQ(read_book({{"mimetype", "application/vnd.oasis.opendocument.text"},
                         {"content.xml", "<x/>"}})
                  .fault,
              "формат odt не поддерживается: сохраните лист как xlsx или ods");
    EXPECT_EQ(read_book({{"word/document.xml", "<x/>"}}).fault,
              "формат docx не поддерживается: сохраните лист как xlsx или ods");
    EXPECT_EQ(read_book({{"photo.jpg", "x"}}).fault, "файл — архив zip, но не книга xlsx или ods");
}

}  // namespace
}  // namespace exchange
