/*
 * Writes record lists to list.xlsx with workbook_writer and compares the XML inside with exact
 * fragments, so a change in attribute order or number format fails here too. A writer is used in
 * one order: rows, once or many times with the number of the first record given, then close, and
 * only then is the file opened. One test checks that the way the rows are split between calls
 * leaves no trace in the sheet. The failure tests expect a file_error with its full message and an
 * empty folder afterwards.
 */
#include "exchange/xlsx_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "exchange/record_files.hpp"
#include "exchange/xlsx_parts.hpp"
#include "record_samples.hpp"
#include "support/scratch_directory.hpp"
#include "text/cp866.hpp"
#include "workbook_parts.hpp"

namespace exchange {
namespace {

using namespace text::literals;
using testing::patient;

using testing::part_of;

class XlsxExport : public ::testing::Test {
  protected:
    // The records are numbered from 1 and the header takes row 1, so record n stands in row n + 1.
    // An empty list still goes through rows and close and gives a sheet with its header.
    std::string sheet_of(const std::vector<records::patient_record>& records) {
        workbook_writer writer("list.xlsx", ".", "list.xlsx");
        writer.rows(records, 1);
        writer.close();
        return part_of("list.xlsx", "xl/worksheets/sheet1.xml");
    }

    // The tests use relative paths and list ".", so they need a folder of their own; the fixture,
    // and this member with it, is made anew for each test.
    testing_support::current_scratch_directory scratch_;
};

TEST_F(XlsxExport, TextsAreTextCellsAndNumbersAreNumbers) {
    // Each text would change if a spreadsheet took it for a value: "=1+1" for a formula, "0012"
    // for 12, "1/2" for a date. -32768 is the lowest year the 16-bit field can hold.
    const std::string sheet =
        sheet_of({patient("=1+1"_cp866, 1950, -3, "0012"_cp866), patient("1/2", -32768, 127, "")});
    EXPECT_NE(sheet.find("<c r=\"A2\"><v>1</v></c>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"B2\" s=\"2\" t=\"inlineStr\"><is><t>=1+1</t></is></c>"),
              std::string::npos)
        << sheet;
    EXPECT_NE(sheet.find("<c r=\"C2\"><v>1950</v></c><c r=\"D2\"><v>-3</v></c>"),
              std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"E2\" s=\"2\" t=\"inlineStr\"><is><t>0012</t></is></c>"),
              std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"B3\" s=\"2\" t=\"inlineStr\"><is><t>1/2</t></is></c>"),
              std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"C3\"><v>-32768</v></c>"), std::string::npos);
    EXPECT_EQ(sheet.find("<f>"), std::string::npos);  // no formula anywhere
}

TEST_F(XlsxExport, TheHeaderIsBoldAndFrozenAndTheColumnsReadable) {
    const std::string sheet = sheet_of({});
    EXPECT_NE(sheet.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
                         "state=\"frozen\"/>"),
              std::string::npos)
        << sheet;
    EXPECT_NE(sheet.find("<c r=\"B1\" s=\"1\" t=\"inlineStr\"><is><t>Ф.И.О.</t></is></c>"),
              std::string::npos);
    EXPECT_NE(sheet.find("<col min=\"2\" max=\"2\" width=\"45.7109375\" style=\"2\" "
                         "customWidth=\"1\"/>"),
              std::string::npos);
    EXPECT_NE(sheet.find("<col min=\"5\" max=\"5\" width=\"35.7109375\" style=\"2\" "
                         "customWidth=\"1\"/>"),
              std::string::npos);
    const std::string styles = part_of("list.xlsx", "xl/styles.xml");
    // "@" is the format for plain text.
    EXPECT_NE(styles.find("<numFmt numFmtId=\"164\" formatCode=\"@\"/>"), std::string::npos)
        << styles;
    EXPECT_NE(styles.find("<b/>"), std::string::npos);
}

TEST_F(XlsxExport, ItPrintsLandscapeOnePageWideWithTheHeaderOnEveryPageNumbered) {
    const std::string sheet = sheet_of({});
    // A fitToHeight of 0 leaves the number of pages down the list open, while the width is held to
    // one page. In the footer &C centres, &P is the page and &N the number of pages. Print_Titles
    // repeats row 1 on each page.
    EXPECT_NE(sheet.find("<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr><dimension"),
              std::string::npos)
        << sheet;
    EXPECT_NE(sheet.find("<pageSetup paperSize=\"9\" orientation=\"landscape\" fitToWidth=\"1\" "
                         "fitToHeight=\"0\"/>"),
              std::string::npos);
    EXPECT_NE(sheet.find("<oddFooter>&amp;CСтраница &amp;P из &amp;N</oddFooter>"),
              std::string::npos);
    const std::string workbook = part_of("list.xlsx", "xl/workbook.xml");
    EXPECT_NE(workbook.find("<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">"
                            "'Картотека'!$1:$1</definedName>"),
              std::string::npos)
        << workbook;
}

TEST_F(XlsxExport, ControlBytesAndBlanksAtTheEndsAreKept) {
    // The lengths are given because a NUL would end a plain literal. XML 1.0 cannot hold the bytes
    // 0 and 1, so control bytes come out as visible signs: 1 as ☺, 13 as ♪, 0 as ␀.
    const std::string sheet =
        sheet_of({patient(std::string(" a\x01\x0D<&", 6), 0, 0, std::string("\0b ", 3))});
    EXPECT_NE(sheet.find("<t xml:space=\"preserve\"> a☺♪&lt;&amp;</t>"), std::string::npos)
        << sheet;
    EXPECT_NE(sheet.find("<t xml:space=\"preserve\">␀b </t>"), std::string::npos);
}

TEST_F(XlsxExport, TheSheetStatesItsExtent) {
    // The last row is the number of records plus the header: none gives E1, two give E3.
    EXPECT_NE(sheet_of({}).find("<dimension ref=\"A1:E1\"/>"), std::string::npos);
    const std::string sheet =
        sheet_of({patient("А"_cp866, 1, 1, ""), patient("Б"_cp866, 2, 2, "")});
    EXPECT_NE(sheet.find("<dimension ref=\"A1:E3\"/>"), std::string::npos) << sheet;
}

// Records enough for many pieces on every processor, with texts of every kind.
std::vector<records::patient_record> many_patients(std::size_t count) {
    std::vector<records::patient_record> made;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        std::string name(i % 3 == 0 ? " Иванов <"_cp866 : "Ёлкина & Ко"_cp866);
        name += number;
        // One byte of any value, NUL and control bytes included; each fifth record has no
        // diagnosis.
        const std::string diagnosis = i % 5 == 0 ? "" : std::string(1, static_cast<char>(i % 256));
        made.push_back(patient(name, static_cast<std::int16_t>(1900 + i % 200),
                               static_cast<std::int8_t>(i % 100), diagnosis));
    }
    return made;
}

TEST_F(XlsxExport, ASheetMadeInPiecesIsTheSheetMadeAtOnce) {
    const std::vector<records::patient_record> all = many_patients(41000);
    {
        workbook_writer writer("list.xlsx", ".", "list.xlsx");
        std::span<const records::patient_record> left(all);
        std::uint64_t first = 1;
        // These calls take 31193 records and the one after the loop the other 9807. The call with
        // 0 must add nothing, and `first` has to move on with each call or the numbers in column A
        // would repeat.
        for (const std::size_t call : {4096u, 1u, 3000u, 0u, 20000u, 4096u}) {
            writer.rows(left.first(call), first);
            left = left.subspan(call);
            first += call;
        }
        writer.rows(left, first);
        writer.close();
    }
    // The same sheet in one go. sheet_start is told the total beforehand, which the writer above
    // never is, yet both must begin alike.
    byte_buffer whole;
    sheet_start(all.size(), whole);
    sheet_rows(all, 1, whole);
    sheet_end(whole);
    const std::string sheet = part_of("list.xlsx", sheet_part_name);
    // EXPECT_TRUE rather than EXPECT_EQ, so that a failure prints the place of the first
    // difference and not two whole sheets.
    EXPECT_TRUE(sheet == whole.view())
        << "the sheet differs at byte "
        << std::mismatch(sheet.begin(), sheet.end(), whole.view().begin(), whole.view().end())
                   .first -
               sheet.begin();
}

TEST_F(XlsxExport, NothingButTheWorkbookIsLeftInTheFolder) {
    // The folder for temporary files is "." as well, so one left behind would show up in the list.
    workbook_writer writer("list.xlsx", ".", "list.xlsx");
    writer.rows(many_patients(10000), 1);
    writer.close();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"list.xlsx"});
}

struct failed_workbook {
    const char* name;
    std::string path;
    std::string temporary_folder;
    std::string message;
};

void PrintTo(const failed_workbook& c, std::ostream* out) {
    *out << c.name;
}

class XlsxExportFailure : public XlsxExport,
                          public ::testing::WithParamInterface<failed_workbook> {};

TEST_P(XlsxExportFailure, IsAFileErrorInWords) {
    try {
        // The fault may come from the constructor, rows or close, so all three are inside the try.
        // The writer is destroyed before the handler runs, so the folder is looked at after its
        // cleanup.
        workbook_writer writer(GetParam().path, GetParam().temporary_folder, GetParam().path);
        writer.rows(many_patients(5000), 1);
        writer.close();
        FAIL() << "made";
    } catch (const file_error& failure) {
        EXPECT_EQ(std::string(failure.what()), GetParam().message);
    }
    EXPECT_TRUE(std::filesystem::is_empty(".")) << "something was left in the folder";
}

// /dev/null can be opened, which leaves the missing temporary folder as the only fault; /dev/full
// opens too but refuses each write for want of room.
INSTANTIATE_TEST_SUITE_P(
    Faults, XlsxExportFailure,
    ::testing::Values(
        failed_workbook{"no_folder", "absent/list.xlsx", ".",
                        "absent/list.xlsx: не удаётся создать: нет такого файла или папки"},
        failed_workbook{"no_temporary_folder", "/dev/null", "absent",
                        "absent: не удаётся создать временный файл книги: нет такого файла или "
                        "папки"},
        failed_workbook{"no_room", "/dev/full", ".",
                        "/dev/full: не удаётся записать книгу: на диске нет места"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XlsxExport, AWorkbookThatCannotBeMadeIsAFileErrorInWords) {
    try {
        workbook_writer writer("absent/list.xlsx", ".", "absent/list.xlsx");
        writer.rows(std::vector<records::patient_record>{patient("А"_cp866, 1, 1, "")}, 1);
        writer.close();
        FAIL() << "made";
    } catch (const file_error& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "absent/list.xlsx: не удаётся создать: нет такого файла или папки");
    }
}

}  // namespace
}  // namespace exchange
