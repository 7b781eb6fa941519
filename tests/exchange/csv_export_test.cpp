/*
 * Turns patient records held as CP866 bytes into UTF-8 CSV and compares the exact bytes. Header
 * and rows are separate calls on the writer, both appending to a buffer the caller owns; most
 * tests go through one helper that writes rows alone. Texts are put in quotes even when empty,
 * numbers are bare, and lines end in CR LF. Some tests alter a record's raw bytes to reach states
 * that the sample builder would not give.
 */
#include "exchange/csv_export.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record_samples.hpp"
#include "text/cp866.hpp"

namespace exchange {
namespace {

using namespace text::literals;
using testing::patient;

// Writes rows without a header, numbered from `first`. The text is copied out because the buffer
// ends with this call.
std::string exported(const std::vector<records::patient_record>& records, std::uint64_t first = 1) {
    csv_writer writer;
    byte_buffer out;
    writer.rows(records, first, out);
    return std::string(out.view());
}

TEST(CsvExport, HeaderNamesTheColumns) {
    csv_writer writer;
    byte_buffer out;
    writer.header(out);
    EXPECT_EQ(out.view(), "№,Ф.И.О.,год рождения,участок,диагноз\r\n");
}

TEST(CsvExport, OneRowPerRecordNumberedFromTheFirst) {
    EXPECT_EQ(exported({patient("Иванов Иван Иванович"_cp866, 1950, 3, "грипп"_cp866),
                        patient("Петрова Анна"_cp866, 1961, 12, "ангина"_cp866)},
                       7),
              "7,\"Иванов Иван Иванович\",1950,3,\"грипп\"\r\n"
              "8,\"Петрова Анна\",1961,12,\"ангина\"\r\n");
}

// A quote inside a text is doubled: a diagnosis of two quotes becomes four, and six with the
// enclosing pair.
TEST(CsvExport, CommasAndQuotesStayInsideTheirQuotedText) {
    EXPECT_EQ(exported({patient("Иванов, Иван \"Ёж\""_cp866, 1950, 3, "\"\""_cp866)}),
              "1,\"Иванов, Иван \"\"Ёж\"\"\",1950,3,\"\"\"\"\"\"\r\n");
}

TEST(CsvExport, YearAndDistrictAtTheirLimitsAndEmptyTexts) {
    EXPECT_EQ(exported({patient("", -32768, -128, ""), patient("", 32767, 127, "")}),
              "1,\"\",-32768,-128,\"\"\r\n2,\"\",32767,127,\"\"\r\n");
}

TEST(CsvExport, LineBreaksAndOtherControlBytesAreWrittenAsTheirGlyphs) {
    // The explicit length keeps the zero byte, at which a plain literal would stop.
    const std::string name("a\r\nb\x00\x01\x7F", 7);
    EXPECT_EQ(exported({patient(name, 0, 0, "░▒▓█╬ёЁ"_cp866)}),
              "1,\"a♪◙b␀☺⌂\",0,0,\"░▒▓█╬ёЁ\"\r\n");
}

TEST(CsvExport, LengthByteAboveTheMaximumIsReadAsTheMaximum) {
    records::patient_record record = patient(std::string(100, 'N'), 1, 1, std::string(50, 'D'));
    // The limits are 100 and 50, so one length is far above its limit and the other just one
    // above.
    record.bytes[records::full_name_offset] = 250;
    record.bytes[records::diagnosis_offset] = 51;
    EXPECT_EQ(exported({record}),
              "1,\"" + std::string(100, 'N') + "\",1,1,\"" + std::string(50, 'D') + "\"\r\n");
}

TEST(CsvExport, BytesBeyondATextsLengthAreNotWritten) {
    records::patient_record record = patient("Ли"_cp866, 1990, 5, "ОРЗ"_cp866);
    // The length byte stands at the offset and the two letters at +1 and +2, so +3 is the first
    // byte beyond the name. The three-letter diagnosis puts its own at +4.
    record.bytes[records::full_name_offset + 3] = 'X';
    record.bytes[records::diagnosis_offset + 4] = 'Y';
    EXPECT_EQ(exported({record}), "1,\"Ли\",1990,5,\"ОРЗ\"\r\n");
}

}  // namespace
}  // namespace exchange
