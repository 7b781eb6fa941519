/*
 * Checks the OpenDocument spreadsheet that workbook_writer makes with ods_layout. The fixture
 * writes "list.ods" into a scratch directory, and the tests then look at the raw bytes of the
 * archive or at single XML parts taken out of it. They compare exact pieces of markup, so a change
 * in attribute order or cell styles shows up here. The last test reads the file back through
 * read_workbook and a table_reader and compares the record bytes.
 */
#include "exchange/ods_parts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exchange/xlsx_export.hpp"
#include "exchange/xlsx_import.hpp"
#include "record_samples.hpp"
#include "support/scratch_directory.hpp"
#include "text/cp866.hpp"
#include "workbook_parts.hpp"

namespace exchange {
namespace {

using namespace text::literals;
using testing::file_image;
using testing::part_of;
using testing::patient;

class OdsExport : public ::testing::Test {
  protected:
    // The 1 is the number given to the first record and appears in the № column. The archive is
    // read by name afterwards, so close() has to come first.
    void write(const std::vector<records::patient_record>& records) {
        workbook_writer writer("list.ods", ".", "list.ods", ods_layout());
        writer.rows(records, 1);
        writer.close();
    }
    std::string content_of(const std::vector<records::patient_record>& records) {
        write(records);
        return part_of("list.ods", "content.xml");
    }

    testing_support::current_scratch_directory scratch_;
};

TEST_F(OdsExport, TheMimetypeComesFirstUncompressed) {
    write({});
    std::ifstream file("list.ods", std::ios::binary);
    const std::string start(std::istreambuf_iterator<char>(file), {});
    // The first entry's name at byte 30, its bytes as they are right after it.
    EXPECT_EQ(start.substr(30, 8), "mimetype");
    // Name and content stand next to each other, which also means that the entry has no extra
    // field between them.
    EXPECT_NE(start.find("mimetypeapplication/vnd.oasis.opendocument.spreadsheet"),
              std::string::npos);
    // Bytes 8 and 9 of a zip entry's header are its compression method, 0 for stored. The length 2
    // is needed because a plain literal would end at its first zero byte.
    EXPECT_EQ(start.substr(8, 2), std::string("\0\0", 2)) << "stored, not deflated";
}

// Texts that a spreadsheet would gladly reinterpret must stay texts: "=1+1" must not become a
// formula, nor "0012" lose its zeros. Year and district go out as floats with the value both in
// the attribute and in the shown paragraph.
TEST_F(OdsExport, TextsAreStringCellsAndNumbersFloatCells) {
    const std::string content =
        content_of({patient("=1+1"_cp866, 1950, -3, "0012"_cp866), patient("1/2", 7, 127, "")});
    EXPECT_NE(content.find("<table:table-row><table:table-cell office:value-type=\"float\" "
                           "office:value=\"1\"><text:p>1</text:p></table:table-cell>"
                           "<table:table-cell table:style-name=\"ce2\" "
                           "office:value-type=\"string\"><text:p>=1+1</text:p>"
                           "</table:table-cell><table:table-cell office:value-type=\"float\" "
                           "office:value=\"1950\"><text:p>1950</text:p></table:table-cell>"
                           "<table:table-cell office:value-type=\"float\" office:value=\"-3\">"
                           "<text:p>-3</text:p></table:table-cell><table:table-cell "
                           "table:style-name=\"ce2\" office:value-type=\"string\"><text:p>0012"
                           "</text:p></table:table-cell></table:table-row>"),
              std::string::npos)
        << content;
    // The empty diagnosis of the second patient becomes a cell with a style but without value type
    // or paragraph.
    EXPECT_NE(content.find("<table:table-cell table:style-name=\"ce2\"/></table:table-row>"),
              std::string::npos);
    EXPECT_EQ(content.find("table:formula"), std::string::npos);
}

// XML readers of this format join runs of blanks and drop those at the edges. So the two leading
// blanks become one text:s with a count of 2, the single blank after А stays plain, the three
// after Б become one plain blank and a text:s of 2, and the last one becomes a text:s. A diagnosis
// of one blank is kept likewise.
TEST_F(OdsExport, BlanksThatAReaderWouldDropOrJoinAreWrittenAsTheFormatKeepsThem) {
    const std::string content = content_of({patient("  А Б   В "_cp866, 1, 1, " ")});
    EXPECT_NE(content.find("<text:p><text:s text:c=\"2\"/>А Б <text:s text:c=\"2\"/>В"
                           "<text:s/></text:p>"),
              std::string::npos)
        << content;
    EXPECT_NE(content.find("<text:p><text:s/></text:p>"), std::string::npos);
}

TEST_F(OdsExport, TheHeaderIsBoldRepeatedOnEveryPageAndFrozenAndTheColumnsReadable) {
    const std::string content = content_of({});
    EXPECT_NE(content.find("<style:style style:name=\"ce1\" style:family=\"table-cell\" "
                           "style:parent-style-name=\"Default\"><style:text-properties "
                           "fo:font-weight=\"bold\""),
              std::string::npos)
        << content;
    EXPECT_NE(content.find("<table:table-header-rows><table:table-row><table:table-cell "
                           "table:style-name=\"ce1\" office:value-type=\"string\"><text:p>№"
                           "</text:p>"),
              std::string::npos);
    EXPECT_NE(content.find("<style:table-column-properties style:column-width=\"8.5cm\"/>"),
              std::string::npos);
    // The column's default style covers cells that have no entry yet, so what is typed there later
    // gets ce2 as well.
    EXPECT_NE(content.find("<table:table-column table:style-name=\"co2\" "
                           "table:default-cell-style-name=\"ce2\"/>"),
              std::string::npos);
    EXPECT_NE(content.find("<number:text-style style:name=\"N100\"><number:text-content/>"),
              std::string::npos);
    const std::string settings = part_of("list.ods", "settings.xml");
    EXPECT_NE(settings.find("<config:config-item config:name=\"VerticalSplitMode\" "
                            "config:type=\"short\">2</config:config-item>"),
              std::string::npos);
    // Split mode 2 is a frozen split, and position 1 puts it below the first row, the header.
    EXPECT_NE(settings.find("<config:config-item config:name=\"VerticalSplitPosition\" "
                            "config:type=\"int\">1</config:config-item>"),
              std::string::npos);
}

TEST_F(OdsExport, ItPrintsLandscapeOnePageWideWithNumberedPages) {
    write({});
    const std::string styles = part_of("list.ods", "styles.xml");
    EXPECT_NE(styles.find("style:print-orientation=\"landscape\""), std::string::npos) << styles;
    EXPECT_NE(styles.find("fo:page-width=\"29.7cm\" fo:page-height=\"21cm\""), std::string::npos);
    // One page in width and 0, meaning no limit, in height: a long list runs on to further pages
    // instead of being shrunk.
    EXPECT_NE(styles.find("style:scale-to-X=\"1\" style:scale-to-Y=\"0\""), std::string::npos);
    EXPECT_NE(styles.find("<style:footer><text:p>Страница <text:page-number>1</text:page-number>"),
              std::string::npos);
    const std::string content = part_of("list.ods", "content.xml");
    // The page layout stands in styles.xml, and the sheet reaches it by naming a master page from
    // content.xml.
    EXPECT_NE(content.find("style:master-page-name=\"Register\""), std::string::npos);
}

// The samples sit at the edges of the fields: years -32768 and 32767, districts -128 and 127,
// empty and blank texts, and XML's own signs. Byte 0x01 may not stand in XML 1.0 as it is, and a
// bare 0x0D would be read as a line feed, so both must be written in another form and turned back
// on reading.
TEST_F(OdsExport, WhatItWritesIsReadBackTheSame) {
    const std::vector<records::patient_record> all{
        patient("  Иванов  Иван "_cp866, 1950, 3, "грипп <&>"_cp866),
        patient(std::string("\x01\x0D\xFF ", 4), -32768, -128, ""), patient("", 32767, 127, " ")};
    write(all);
    std::ifstream file("list.ods", std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    std::vector<std::string> reports;
    table_reader table("list.ods", table_source::sheet,
                       [&](std::string_view line) { reports.emplace_back(line); });
    const workbook_outline outline = read_workbook(bytes, table);
    table.finish();
    // The streamed text is evaluated when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_EQ(outline.sheet_name, "Картотека");
    EXPECT_EQ(outline.sheets, 1u);
    // The records come back in runs. Joining their images makes the comparison independent of
    // where the runs were cut.
    std::string image;
    for (const auto& run : table.take_records()) {
        image += file_image(run);
    }
    EXPECT_EQ(image, file_image(all));
}

}  // namespace
}  // namespace exchange
