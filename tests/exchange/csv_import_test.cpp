/*
 * Feeds CSV text to a csv_reader that passes its rows to a table_reader, then compares the fault
 * reports and the resulting records with what is expected. The tests go through imported(), which
 * feeds the bytes whole or in pieces, finishes the reader and gathers the results into an outcome.
 * Records are compared as file images, so text in code page 866, numbers and padding are checked
 * to the byte. The parameterized suites cover accepted layouts, faulty rows, spreadsheet
 * encodings, unusable first rows and the limit on reports.
 */
#include "exchange/csv_import.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoded_as.hpp"
#include "record_samples.hpp"
#include "text/cp866.hpp"

namespace exchange {
namespace {

using namespace text::literals;
using testing::encoded_as;
using testing::file_image;
using testing::patient;
using testing::utf16_big_endian_mark;
using testing::utf16_little_endian_mark;

// What one import left behind, gathered after the reader has finished so that a test can compare
// any part of it.
struct outcome {
    std::vector<std::string> reports;
    std::string image;  // the records as the file would hold them
    bool sound = false;
    // Empty when the input was read as UTF-8, with or without a byte order mark; otherwise the
    // encoding it was converted from.
    std::optional<text::source_encoding> conversion;
    char separator = 0;
};

// Feeds `input` in pieces of `piece` bytes (the whole at once when 0).
outcome imported(std::string_view input, std::size_t piece = 0) {
    outcome result;
    // The callback holds a reference to result, so result is declared before the table. Each line
    // is copied into a string of its own, because a string_view owns nothing.
    table_reader table("in.csv", table_source::csv,
                       [&](std::string_view line) { result.reports.emplace_back(line); });
    csv_reader reader(table);
    // Zero needs its own branch: a step of 0 in the loop below would never advance.
    if (piece == 0) {
        reader.feed(input);
    } else {
        for (std::size_t at = 0; at < input.size(); at += piece) {
            // substr() cuts the last piece short: 10 bytes in pieces of 3 arrive as 3, 3, 3 and 1.
            reader.feed(input.substr(at, piece));
        }
    }
    // The end of input has to be told before results are read. Only then can a last row without a
    // line break be completed, or a quote still open be reported.
    reader.finish();
    result.sound = table.sound();
    result.conversion = reader.conversion();
    result.separator = reader.separator();
    // Records come in runs; their images are joined in order, which gives one image for the whole
    // import.
    for (const auto& run : table.take_records()) {
        result.image += file_image(run);
    }
    return result;
}

const std::string header = "№,Ф.И.О.,год рождения,участок,диагноз\r\n";

TEST(CsvImport, ReadsWhatTheExportWrites) {
    // The first name holds both the separator and doubled quotes, which must come back as a comma
    // and single quotes. The second row carries the lowest year and district accepted, -32768 and
    // -128, and an empty quoted diagnosis.
    const outcome result = imported(header +
                                    "1,\"Иванов, Иван \"\"Ёж\"\"\",1950,3,\"грипп\"\r\n"
                                    "2,\"Петрова Анна\",-32768,-128,\"\"\r\n");
    EXPECT_TRUE(result.sound);
    EXPECT_TRUE(result.reports.empty());
    EXPECT_EQ(result.image,
              file_image({patient("Иванов, Иван \"Ёж\""_cp866, 1950, 3, "грипп"_cp866),
                          patient("Петрова Анна"_cp866, -32768, -128, "")}));
}

TEST(CsvImport, TheResultDoesNotDependOnHowTheBytesArrive) {
    // Mixes a byte order mark, the three line endings CRLF, CR and LF, and quoted and unquoted
    // cells, so that pieces can break in the middle of each of them.
    const std::string good =
        "\xEF\xBB\xBF" + header +
        "1,\"Иванов, Иван\",1950,3,\"a,b\"\"c\"\r\n2,Ёж,1,2,╬\r3,\"\",1,2,\"\"\n";
    const std::string bad =
        header + "1,\"две\r\nстроки\",1950,3,\"\"\r\n\r\n2,Ёж,x,2,╬\r3,\"\"\"\n";
    const outcome whole_good = imported(good);
    const outcome whole_bad = imported(bad);
    // The whole-input results are checked first, since the loop below uses them as its reference.
    ASSERT_TRUE(whole_good.sound);
    ASSERT_EQ(
        whole_bad.reports,
        (std::vector<std::string>{
            "in.csv:2: Ф.И.О.: возврат каретки внутри ячейки (в записи он пишется знаком «♪»)",
            "in.csv:5: год рождения «x» — не целое число",
            "in.csv:6: кавычка не закрыта до конца файла"}));
    // Pieces of one byte split the byte order mark, two-byte Cyrillic letters, CRLF pairs and
    // doubled quotes between calls. The other sizes shift the breaks to different places.
    for (std::size_t piece : {1u, 2u, 3u, 7u}) {
        EXPECT_EQ(imported(good, piece).image, whole_good.image) << piece;
        EXPECT_EQ(imported(bad, piece).reports, whole_bad.reports) << piece;
    }
}

struct layout_case {
    const char* name;
    std::string input;
};

void PrintTo(const layout_case& c, std::ostream* out) {
    *out << c.name;
}

class AcceptedLayout : public ::testing::TestWithParam<layout_case> {};

// Each input holds the same two patients.
TEST_P(AcceptedLayout, GivesTheSameRecords) {
    const outcome result = imported(GetParam().input);
    // GoogleTest evaluates the streamed part only when the check fails, that is when there is a
    // report, so front() is not called on an empty vector.
    EXPECT_TRUE(result.reports.empty()) << result.reports.front();
    EXPECT_EQ(result.image, file_image({patient("Иванов"_cp866, 1950, 3, "грипп"_cp866),
                                        patient(" Пётр "_cp866, 1961, -1, "")}));
}

// Without a header the first row sets the layout: five columns begin with a number column, four do
// not. The number column is not interpreted, so 17 and x both pass. Blanks around a year or
// district are ignored and a plus sign is allowed, but blanks in a name are kept, as in " Пётр ".
// Empty lines are skipped, and the last row may end without a line break.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AcceptedLayout,
    ::testing::Values(
        layout_case{"header_and_crlf",
                    header + "1,\"Иванов\",1950,3,\"грипп\"\r\n2,\" Пётр \",1961,-1,\"\"\r\n"},
        layout_case{"header_without_number",
                    "Ф.И.О.,год рождения,участок,диагноз\nИванов,1950,3,грипп\n Пётр ,1961,-1,\n"},
        layout_case{"no_header_five_columns", "1,Иванов,1950,3,грипп\n2, Пётр ,1961,-1,"},
        layout_case{"no_header_four_columns", "Иванов,1950,3,грипп\r Пётр ,1961,-1,\r"},
        layout_case{"numbers_with_blanks_and_plus", "Иванов, +1950 ,3 ,грипп\n Пётр ,1961, -1,\n"},
        layout_case{"byte_order_mark_and_empty_lines",
                    "\xEF\xBB\xBF\n\nИванов,1950,3,грипп\n\r\n\n Пётр ,1961,-1,\n\n"},
        layout_case{"number_column_not_read", "17,Иванов,1950,3,грипп\nx, Пётр ,1961,-1,\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An input with faults and the full list of reports it must give, in order.
struct bad_case {
    const char* name;
    std::string input;
    std::vector<std::string> reports;
};

void PrintTo(const bad_case& c, std::ostream* out) {
    *out << c.name;
}

class BadRows : public ::testing::TestWithParam<bad_case> {};

TEST_P(BadRows, AreEachReportedAtTheLineTheirRowBegins) {
    const outcome result = imported(GetParam().input);
    EXPECT_FALSE(result.sound);
    EXPECT_EQ(result.reports, GetParam().reports);
    // One bad row is enough to withhold the records. In too_few_columns the first row is good, yet
    // the image stays empty.
    EXPECT_TRUE(result.image.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadRows,
    ::testing::Values(
        bad_case{"too_few_columns",
                 header + "1,А,1950,3,б\r\n2,Б,1950,3\r\n",
                 {"in.csv:3: столбцов 4, а нужно 5"}},
        bad_case{
            "too_many_columns", "А,1950,3,б\nБ,1950,3,в,г\n", {"in.csv:2: столбцов 5, а нужно 4"}},
        bad_case{"first_row_of_two_columns",
                 "А,1950\nБ,1950,3,в,г,д\n",
                 {"in.csv:1: первая строка — не заголовок и не запись: в ней 2 столбца: «А», "
                  "«1950»; нужна строка заголовка «№, Ф.И.О., год рождения, участок, диагноз» (№ "
                  "можно опустить) или запись из 4 или 5 столбцов через запятую, точку с запятой "
                  "или табуляцию"}},
        bad_case{"columns_lost_to_a_first_row_fault",
                 "1,\"А\"x,1950,3,б\nБ,1950,3,в\n2,В,1950\n",
                 {"in.csv:1: после закрывающей кавычки нужна запятая или конец строки",
                  "in.csv:3: столбцов 3, а нужно 4"}},
        bad_case{"name_too_long",
                 "1," + std::string(101, 'x') + ",1950,3,б\n",
                 {"in.csv:1: Ф.И.О. длиннее 100 знаков (101)"}},
        bad_case{"diagnosis_too_long",
                 "1,А,1950,3," + std::string(51, 'y') + "\n",
                 {"in.csv:1: диагноз длиннее 50 знаков (51)"}},
        bad_case{"not_in_code_page",
                 "1,Café,1950,3,б\n",
                 {"in.csv:1: Ф.И.О.: знака «é» (U+00E9) нет в кодовой странице 866"}},
        bad_case{
            "line_break_in_a_text",
            "1,А,1950,3,\"две\nстроки\"\n2,Б,1950,3,б\n3,В,x,3,б\n",
            {"in.csv:1: диагноз: перевод строки внутри ячейки (в записи он пишется знаком «◙»)",
             "in.csv:4: год рождения «x» — не целое число"}},
        bad_case{"invalid_utf8",
                 "1,Jos\xE9,1950,3,б\n",
                 {"in.csv:1: Ф.И.О.: неверная последовательность UTF-8 (байт 0xE9)"}},
        bad_case{"year_and_district_out_of_range",
                 "1,А,32768,128,б\n2,Б,-32769,-129,в\n",
                 {"in.csv:1: год рождения «32768» вне пределов от -32768 до 32767",
                  "in.csv:1: участок «128» вне пределов от -128 до 127",
                  "in.csv:2: год рождения «-32769» вне пределов от -32768 до 32767",
                  "in.csv:2: участок «-129» вне пределов от -128 до 127"}},
        bad_case{"numbers_missing_or_not_whole",
                 "0,Я,1,1,я\n1,А,,1.5,б\n2,Б,19 50,99999999999999999999,в\n",
                 {"in.csv:2: год рождения не указан", "in.csv:2: участок «1.5» — не целое число",
                  "in.csv:3: год рождения «19 50» — не целое число",
                  "in.csv:3: участок «99999999999999999999» вне пределов от -128 до 127"}},
        bad_case{"quote_inside_unquoted_field",
                 "1,Ива\"нов,1950,3,б\n2,Б,x,3,б\n",
                 {"in.csv:1: кавычка внутри поля без кавычек",
                  "in.csv:2: год рождения «x» — не целое число"}},
        bad_case{"text_after_closing_quote",
                 "1,\"Иванов\" ,1950,3,б\n",
                 {"in.csv:1: после закрывающей кавычки нужна запятая или конец строки"}},
        bad_case{"quote_left_open",
                 "1,А,1950,3,б\n2,\"Б,1950,3,б\n3,В,1950,3,б\n",
                 {"in.csv:2: кавычка не закрыта до конца файла"}},
        bad_case{
            "lines_counted_across_quoted_line_breaks",
            "1,\"А\r\nБ\r\nВ\",1950,3,б\r\n2,Г,1950,3,б,лишний\r\n",
            {"in.csv:1: Ф.И.О.: возврат каретки внутри ячейки (в записи он пишется знаком «♪»)",
             "in.csv:4: столбцов 6, а нужно 5"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvImport, TextsAreZeroBeyondTheirLength) {
    const outcome result = imported("Ли,1,2,ОРЗ\n");
    // Guards the substr() calls below, which throw if the offset lies beyond the end of the image.
    ASSERT_EQ(result.image.size(), records::record_size);
    // A text field is a length byte, the code page 866 bytes, then zeros up to full width. "Ли"
    // gives 02 8B A8 and 98 zeros, 101 bytes for a maximum of 100. Leftover bytes after the text
    // would fail the comparison.
    EXPECT_EQ(result.image.substr(records::full_name_offset, 1 + records::full_name_max),
              std::string("\x02\x8B\xA8", 3) + std::string(98, '\0'));
    // The same layout with a maximum of 50: length 3, three letters and 47 zeros make 51 bytes.
    EXPECT_EQ(result.image.substr(records::diagnosis_offset, 1 + records::diagnosis_max),
              std::string("\x03\x8E\x90\x87", 4) + std::string(47, '\0'));
}

// Having nothing to import is not a fault: the table stays sound and simply holds no records.
TEST(CsvImport, EmptyInputOrOnlyAHeaderGivesNoRecords) {
    for (const std::string& input : {std::string(), header, std::string("\r\n\r\n")}) {
        const outcome result = imported(input);
        EXPECT_TRUE(result.sound);
        EXPECT_TRUE(result.image.empty());
    }
}

// A spreadsheet's file with the encoding and separator the reader must work out from the bytes
// alone.
struct desktop_case {
    const char* name;
    std::string input;
    std::optional<text::source_encoding> conversion;
    char separator;
};

void PrintTo(const desktop_case& c, std::ostream* out) {
    *out << c.name;
}

class DesktopForm : public ::testing::TestWithParam<desktop_case> {};

// Each input holds the same two patients, as a spreadsheet of a Russian-locale desktop saves them.
TEST_P(DesktopForm, IsToldAndGivesTheSameRecordsInAnyPieces) {
    const desktop_case& row = GetParam();
    const std::string expected =
        file_image({patient("Ёлкин, Пётр"_cp866, 1950, 3, "грипп №2"_cp866),
                    patient("Ли"_cp866, 1961, -1, "")});
    // 0 feeds the input whole. Pieces of 1 and 3 bytes also split UTF-16 units and the byte order
    // marks, so recognition cannot rely on seeing them in one call.
    for (const std::size_t piece : {0u, 1u, 2u, 3u, 7u}) {
        const outcome result = imported(row.input, piece);
        ASSERT_TRUE(result.reports.empty()) << result.reports.front();
        EXPECT_EQ(result.image, expected) << "pieces of " << piece;
        EXPECT_EQ(result.conversion, row.conversion);
        EXPECT_EQ(result.separator, row.separator);
    }
}

// The name contains a comma, which must not be taken for the separator here.
const std::string semicolons =
    "№;Ф.И.О.;год рождения;участок;диагноз\r\n1;\"Ёлкин, Пётр\";1950;3;грипп "
    "№2\r\n2;Ли;1961;-1;\r\n";
// The comma in the name stands unquoted, which is allowed because only the separator in use
// divides cells.
const std::string tabs =
    "№\tФ.И.О.\tгод рождения\tучасток\tдиагноз\r\n1\tЁлкин, Пётр\t1950\t3\tгрипп №2\r\n"
    "2\tЛи\t1961\t-1\t\r\n";

// UTF-8 expects no conversion, with or without a mark. The UTF-16 inputs start with a mark in
// their own byte order, while Windows-1251 has none and must be told from its bytes.
INSTANTIATE_TEST_SUITE_P(
    Forms, DesktopForm,
    ::testing::Values(
        desktop_case{
            "utf8_commas",
            "Ф.И.О.,год рождения,участок,диагноз\n\"Ёлкин, Пётр\",1950,3,грипп №2\nЛи,1961,-1,\n",
            std::nullopt, ','},
        desktop_case{"utf8_mark_semicolons", "\xEF\xBB\xBF" + semicolons, std::nullopt, ';'},
        desktop_case{"utf8_semicolons_no_header", "\"Ёлкин, Пётр\";1950;3;грипп №2\nЛи;1961;-1;\n",
                     std::nullopt, ';'},
        desktop_case{"windows1251_semicolons", encoded_as("WINDOWS-1251", semicolons),
                     text::source_encoding::windows1251, ';'},
        desktop_case{
            "windows1251_first_line_ascii",
            encoded_as("WINDOWS-1251", "1;\"Ёлкин, Пётр\";1950;3;грипп №2\r\n2;Ли;1961;-1;\r\n"),
            text::source_encoding::windows1251, ';'},
        desktop_case{"utf16_little_endian_tabs",
                     utf16_little_endian_mark + encoded_as("UTF-16LE", tabs),
                     text::source_encoding::utf16_little_endian, '\t'},
        desktop_case{"utf16_big_endian_semicolons",
                     utf16_big_endian_mark + encoded_as("UTF-16BE", semicolons),
                     text::source_encoding::utf16_big_endian, ';'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvImport, AStrayBadByteInUtf8IsReportedWhereItIs) {
    const outcome result = imported(
        "№,Ф.И.О.,год рождения,участок,диагноз\n1,Ёлкин,1950,3,грипп\n"
        "2,Jos\xE9,1950,3,ОРЗ\n");
    EXPECT_EQ(result.conversion, std::nullopt);
    EXPECT_EQ(result.reports,
              std::vector<std::string>{
                  "in.csv:3: Ф.И.О.: неверная последовательность UTF-8 (байт 0xE9)"});
}

// Ќ exists in Windows-1251 but not in code page 866, so it survives the first conversion and fails
// the second. The report gives the letter and its Unicode number, not the byte from the file.
TEST(CsvImport, Windows1251LettersOutsideCodePage866AreNamed) {
    const outcome result = imported(encoded_as("WINDOWS-1251", "Ёлкин;1950;3;бронхит\nЌ;1;1;\n"));
    EXPECT_EQ(result.conversion, text::source_encoding::windows1251);
    EXPECT_EQ(result.reports,
              std::vector<std::string>{
                  "in.csv:2: Ф.И.О.: знака «Ќ» (U+040C) нет в кодовой странице 866"});
}

struct first_row_case {
    const char* name;
    std::string input;
    std::string report;
};

void PrintTo(const first_row_case& c, std::ostream* out) {
    *out << c.name;
}

class FirstRow : public ::testing::TestWithParam<first_row_case> {};

TEST_P(FirstRow, ThatIsNeitherHeaderNorRecordIsReportedOnceAndTheRestIsNotRead) {
    // The two rows added here have faults of their own, x and y. A single report therefore proves
    // that reading stopped at the first row.
    const outcome result = imported(GetParam().input + "1,А,x,3,б\n2,Б,1950,y,в\n");
    EXPECT_FALSE(result.sound);
    EXPECT_EQ(result.reports, std::vector<std::string>{GetParam().report});
}

// The common ending of these reports; the UTF-16 case adds a further hint after it.
const std::string expected_part =
    "нужна строка заголовка «№, Ф.И.О., год рождения, участок, диагноз» (№ можно опустить) или "
    "запись из 4 или 5 столбцов через запятую, точку с запятой или табуляцию";

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstRow,
    ::testing::Values(
        first_row_case{"another_separator", "№|Ф.И.О.|год рождения|участок|диагноз\n",
                       "in.csv:1: первая строка — не заголовок и не запись: в ней 1 столбец: "
                       "«№|Ф.И.О.|год рождения|участок|диагноз»; " +
                           expected_part},
        first_row_case{"another_header", "\n\nN;ФИО;Год;Участок;Диагноз\n",
                       "in.csv:3: первая строка — не заголовок и не запись: в ней 5 столбцов: «N», "
                       "«ФИО», «Год», «Участок», «Диагноз»; как запись: год рождения «Год» — не "
                       "целое число; " +
                           expected_part},
        first_row_case{"many_columns_cut_short", "a,b,c,d,e,f,g," + std::string(90, 'h') + "\n",
                       "in.csv:1: первая строка — не заголовок и не запись: в ней 8 столбцов: «a», "
                       "«b», «c», «d», «e», «f», …; " +
                           expected_part},
        first_row_case{"utf16_without_a_mark", std::string("\x16\x21,\x00\x24\x04\n\x00", 8),
                       "in.csv:1: первая строка — не заголовок и не запись: в ней 2 столбца: «?!», "
                       "«?$?»; " +
                           expected_part +
                           "; в строке нулевые байты: похоже на UTF-16 без метки порядка байтов"}),
    [](const auto& info) { return std::string(info.param.name); });

struct bounded_case {
    std::size_t bad_rows;
    std::vector<std::string> last_reports;  // after the shown rows
};

void PrintTo(const bounded_case& c, std::ostream* out) {
    *out << c.bad_rows << " bad rows";
}

class BoundedReports : public ::testing::TestWithParam<bounded_case> {};

TEST_P(BoundedReports, StopAfterTheShownRowsAndSayHowManyMore) {
    std::string input = header;
    for (std::size_t row = 0; row < GetParam().bad_rows; ++row) {
        // The year x and the district 300 are both wrong, which shows that the limit counts rows
        // and not reports.
        input += std::to_string(row) + ",\"Иванов\",x,300,\"грипп\"\r\n";  // two faults each
    }
    const outcome result = imported(input);
    const std::size_t shown = std::min<std::size_t>(GetParam().bad_rows, shown_bad_rows);
    // Must hold before the indexing below. With 23 bad rows 20 are shown, giving 40 reports and
    // one closing line, 41 in all.
    ASSERT_EQ(result.reports.size(), shown * 2 + GetParam().last_reports.size());
    EXPECT_EQ(result.reports[shown * 2 - 1], "in.csv:" + std::to_string(shown + 1) +
                                                 ": участок «300» вне пределов от -128 до 127");
    EXPECT_EQ(std::vector<std::string>(result.reports.begin() + static_cast<long>(shown * 2),
                                       result.reports.end()),
              GetParam().last_reports);
}

// 19 and 20 rows sit at the limit and add no closing line. The larger counts go through the
// Russian plural forms: 1 строка, 3 строки, 25 строк, and 11 строк, which ends in 1 but does not
// take the singular.
INSTANTIATE_TEST_SUITE_P(Counts, BoundedReports,
                         ::testing::Values(bounded_case{19, {}}, bounded_case{20, {}},
                                           bounded_case{21, {"… и ещё 1 строка с ошибками"}},
                                           bounded_case{23, {"… и ещё 3 строки с ошибками"}},
                                           bounded_case{45, {"… и ещё 25 строк с ошибками"}},
                                           bounded_case{31, {"… и ещё 11 строк с ошибками"}}));

}  // namespace
}  // namespace exchange
