#include "exchange/xlsx_export.hpp"

#include <zip.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/record_files.hpp"
#include "record_samples.hpp"
#include "support/scratch_directory.hpp"
#include "text/cp866.hpp"

namespace exchange {
namespace {

using namespace text::literals;
using testing::patient;

// A part of the archive at `path`, as text.
std::string part_of(const std::string& path, const std::string& name) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        ADD_FAILURE() << "not an archive: " << error;
        return {};
    }
    std::string bytes;
    zip_stat_t status;
    if (zip_stat(archive, name.c_str(), 0, &status) == 0) {
        zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
        bytes.resize(status.size);
        zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
    } else {
        ADD_FAILURE() << "no part " << name;
    }
    zip_discard(archive);
    return bytes;
}

class XlsxExport : public ::testing::Test {
  protected:
    std::string sheet_of(const std::vector<records::patient_record>& records) {
        workbook_writer writer("list.xlsx", ".", "list.xlsx");
        writer.rows(records, 1);
        writer.close();
        return part_of("list.xlsx", "xl/worksheets/sheet1.xml");
    }

    testing_support::current_scratch_directory scratch_;
};

TEST_F(XlsxExport, TextsAreTextCellsAndNumbersAreNumbers) {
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
    EXPECT_NE(styles.find("<numFmt numFmtId=\"164\" formatCode=\"@\"/>"), std::string::npos)
        << styles;
    EXPECT_NE(styles.find("<b/>"), std::string::npos);
}

TEST_F(XlsxExport, ControlBytesAndBlanksAtTheEndsAreKept) {
    const std::string sheet =
        sheet_of({patient(std::string(" a\x01\x0D<&", 6), 0, 0, std::string("\0b ", 3))});
    EXPECT_NE(sheet.find("<t xml:space=\"preserve\"> a☺♪&lt;&amp;</t>"), std::string::npos)
        << sheet;
    EXPECT_NE(sheet.find("<t xml:space=\"preserve\">␀b </t>"), std::string::npos);
}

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
