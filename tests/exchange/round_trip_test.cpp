// Export then import gives back the same bytes for any file whose texts are zero beyond their
// lengths, in each form the tool writes: checked over generated files.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "exchange/commands.hpp"
#include "exchange/csv_export.hpp"
#include "exchange/csv_import.hpp"
#include "exchange/xlsx_export.hpp"
#include "exchange/xlsx_import.hpp"
#include "record_samples.hpp"
#include "support/scratch_directory.hpp"

namespace exchange {
namespace {

using testing::file_image;

// Pieces texts are made of: Cyrillic with Ё/ё, pseudographics, the CSV's own commas, quotes and
// line ends, the other control bytes, and any byte at all.
const std::vector<std::string> pieces = {"\x88\xA2\xA0\xAD\xAE\xA2",  // Иванов
                                         "\xF0\xF1",                  // Ёё
                                         "\xB0\xB1\xB2\xDB\xC9\xCD\xBB\xBA\xC8\xBC",
                                         ",",
                                         "\"",
                                         "\"\"",
                                         "\r\n",
                                         "\r",
                                         "\n",
                                         " ",
                                         std::string(1, '\0'),
                                         "\x01\x1B\x7F",
                                         "\xFF",
                                         "a,\"b\"",
                                         "1950"};

// Makes a text of 0 to `maximum` bytes: about one step in four adds an arbitrary byte, the others
// a whole entry of `pieces`.
std::string random_text(std::mt19937& random, std::size_t maximum) {
    std::string text;
    const std::size_t wanted = std::uniform_int_distribution<std::size_t>(0, maximum)(random);
    while (text.size() < wanted) {
        if (random() % 4 == 0) {
            text.push_back(static_cast<char>(random() % 256));
        } else {
            text += pieces[random() % pieces.size()];
        }
    }
    // The last piece may overshoot, so the text is cut to size. With 3 bytes wanted, a space and
    // then the ten pseudographics make 11, cut back to 3. A cut can also split a CR LF pair.
    text.resize(wanted);
    return text;
}

// A third of the draws take an edge value, for int8_t one of -128, 127, 0 and -1, which plain
// draws would seldom hit in a 16-bit number.
template <typename Number>
Number random_number(std::mt19937& random) {
    const Number extremes[] = {std::numeric_limits<Number>::min(),
                               std::numeric_limits<Number>::max(), 0, -1};
    if (random() % 3 == 0) {
        return extremes[random() % 4];
    }
    // Keeps the low bits of the draw, so the whole range of Number can come up, negatives
    // included.
    return static_cast<Number>(random());
}

// The order of the setters fixes which draws go to which field; changing it gives other records
// for the same seed.
std::vector<records::patient_record> random_records(std::mt19937& random, std::size_t count) {
    std::vector<records::patient_record> records(count);
    for (records::patient_record& record : records) {
        records::set_full_name(record, random_text(random, records::full_name_max));
        records::set_diagnosis(record, random_text(random, records::diagnosis_max));
        records::set_birth_year(record, random_number<std::int16_t>(random));
        records::set_district(record, random_number<std::int8_t>(random));
    }
    return records;
}

// The records written in `format` and read back, the CSV fed in pieces of random size, as a
// pipe may deliver them.
std::string round_trip(const std::vector<records::patient_record>& records, table_format format,
                       std::mt19937& random, std::vector<std::string>& reports) {
    // Lines the reader reports land in `reports`, which callers expect to stay empty.
    table_reader table("generated",
                       format == table_format::xlsx ? table_source::sheet : table_source::csv,
                       [&](std::string_view line) { reports.emplace_back(line); });
    if (format == table_format::xlsx) {
        const testing_support::current_scratch_directory scratch;
        const std::string path = (scratch.path() / "generated.xlsx").string();
        workbook_writer writer(path, scratch.path().string(), path);
        writer.rows(records, 1);
        // The workbook is closed before it is read back, and read into memory before the scratch
        // directory goes out of scope.
        writer.close();
        std::ifstream file(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        read_workbook(bytes, table);
        table.finish();
    } else {
        const bool excel = format == table_format::excel_csv;
        // The two CSV forms differ in the separator and in the UTF-8 byte order mark, which is put
        // in front of the header here. The reader is not told which form it gets.
        csv_writer writer(excel ? ';' : ',');
        byte_buffer csv;
        if (excel) {
            csv.append("\xEF\xBB\xBF");
        }
        writer.header(csv);
        writer.rows(records, 1, csv);
        csv_reader reader(table);
        std::string_view rest = csv.view();
        while (!rest.empty()) {
            // At least one byte is taken each time, so the loop always ends, and at most 600. A
            // cut may fall anywhere, even inside the byte order mark, a quoted text or a CR LF
            // pair.
            const std::size_t size = std::min<std::size_t>(rest.size(), 1 + random() % 600);
            reader.feed(rest.substr(0, size));
            rest.remove_prefix(size);
        }
        reader.finish();
    }
    std::string image;
    // The records come back in runs; joined in order they must equal the image of the original
    // list.
    for (const auto& run : table.take_records()) {
        image += file_image(run);
    }
    return image;
}

// The parameter is the form, so each test below runs once for each of the three.
class RoundTrip : public ::testing::TestWithParam<table_format> {};

TEST_P(RoundTrip, GeneratedFilesComeBackByteForByte) {
    const std::uint32_t seeds = GetParam() == table_format::xlsx ? 8 : 40;
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        // One generator supplies the records and then the sizes of the CSV pieces, so the seed in
        // a failure message is enough to repeat the case.
        std::mt19937 random(seed);
        const std::vector<records::patient_record> records =
            random_records(random, 1 + random() % 300);
        std::vector<std::string> reports;
        const std::string back = round_trip(records, GetParam(), random, reports);
        // Checked before the bytes, so that a reader's complaint is shown rather than a bare
        // mismatch. The message is built only on failure, when front() has an element to return.
        ASSERT_TRUE(reports.empty()) << "seed " << seed << ": " << reports.front();
        ASSERT_EQ(back, file_image(records)) << "seed " << seed;
    }
}

TEST_P(RoundTrip, TextsOfEveryByteValueAndFullLengthComeBack) {
    std::vector<records::patient_record> records;
    // Six records start at 0, 50, 100, 150, 200 and 250. Each name takes 100 consecutive values
    // and the diagnosis the next 50, wrapping at 256: the last name runs from 250 over 255 to 93,
    // its diagnosis from 94 to 143. Together the names cover all 256 values, and so do the
    // diagnoses.
    for (unsigned first = 0; first < 256; first += 50) {
        records::patient_record record;
        std::string name, diagnosis;
        for (unsigned i = 0; i < records::full_name_max; ++i) {
            name.push_back(static_cast<char>((first + i) % 256));
        }
        for (unsigned i = 0; i < records::diagnosis_max; ++i) {
            diagnosis.push_back(static_cast<char>((first + 100 + i) % 256));
        }
        records::set_full_name(record, name);
        records::set_diagnosis(record, diagnosis);
        records.push_back(record);
    }
    // Here the generator decides just the sizes of the CSV pieces; the records are fixed.
    std::mt19937 random(7);
    std::vector<std::string> reports;
    EXPECT_EQ(round_trip(records, GetParam(), random, reports), file_image(records));
    EXPECT_TRUE(reports.empty()) << reports.front();
}

INSTANTIATE_TEST_SUITE_P(Forms, RoundTrip,
                         ::testing::Values(table_format::csv, table_format::excel_csv,
                                           table_format::xlsx),
                         [](const auto& info) {
                             return info.param == table_format::csv         ? "csv"
                                    : info.param == table_format::excel_csv ? "excel_csv"
                                                                            : "xlsx";
                         });

}  // namespace
}  // namespace exchange
