// The listing writes only the rows that reach its last screen; writing every row is its measure.
// Both must leave the same screen, cell for cell, with the cursor, the colour and the bell.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>

#include "console/screen_model.hpp"
#include "console/terminal_port.hpp"
#include "operations/operations.hpp"
#include "records/patient_record.hpp"
#include "records/record_file.hpp"
#include "support/scratch_directory.hpp"
#include "support/scripted_terminal.hpp"

namespace {

namespace fs = std::filesystem;

struct file_case {
    const char* name;
    int records;
    // What sets the records apart: 0 plain rows, 1 every seventh name 100 long, 2 long
    // diagnoses, 3 control bytes and length bytes above the maximum, 4 random bytes.
    int kind;
    bool partial_last_record;
};

void PrintTo(const file_case& c, std::ostream* out) {
    *out << c.name;
}

std::string record_for(int index, int kind, std::mt19937& random) {
    records::patient_record record{};
    if (kind == 4) {
        for (auto& byte : record.bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        return {reinterpret_cast<const char*>(record.bytes.data()), records::record_size};
    }
    std::string name = "Patient " + std::to_string(index);
    std::string diagnosis = "flu";
    if (kind == 1 && index % 7 == 0) {
        name.resize(100, 'x');
    }
    if (kind == 2 && index % 3 == 0) {
        diagnosis.resize(40 + index % 11, 'd');
    }
    if (kind == 3) {
        name += index % 2 == 0 ? "\r\n\a" : "\b\x1b[2J";
    }
    records::set_full_name(record, name);
    records::set_diagnosis(record, diagnosis);
    records::set_birth_year(record, static_cast<std::int16_t>(1900 + index));
    records::set_district(record, static_cast<std::int8_t>(index));
    if (kind == 3 && index % 5 == 0) {
        record.bytes[records::full_name_offset] = 0xFF;
        record.bytes[records::diagnosis_offset] = 0xC8;
    }
    return {reinterpret_cast<const char*>(record.bytes.data()), records::record_size};
}

const file_case file_cases[] = {
    {"Empty", 0, 0, false},
    {"OneRecord", 1, 0, false},
    {"ElevenRecords", 11, 0, false},
    {"TwelveRecords", 12, 0, false},
    {"FiftyRecords", 50, 0, false},
    {"FiftyOneRecords", 51, 0, false},
    {"FiftyOneRecordsAndAPart", 51, 0, true},
    {"AThousandRecords", 1000, 0, false},
    {"LongNames", 300, 1, false},
    {"LongNamesFewerRecords", 55, 1, false},
    {"LongDiagnoses", 300, 2, false},
    {"ControlBytesAndBadLengths", 300, 3, true},
    {"RandomBytes", 2000, 4, true},
    {"RandomBytesFewRecords", 53, 4, false},
};

struct screen_state {
    console::screen_model screen;
    std::uint32_t bells;
};

class Listing : public testing::TestWithParam<file_case> {
  protected:
    static console::screen_model listed(operations::listing_rows rows) {
        testing_support::scripted_terminal terminal;
        operations::list_rows(records::lock_kind::shared, rows);
        records::close_file();
        return console::current_screen();
    }

    testing_support::current_scratch_directory scratch_;
};

testing::AssertionResult same_screen(const console::screen_model& shown,
                                     const console::screen_model& expected) {
    for (int row = 1; row <= console::screen_rows; ++row) {
        for (int column = 1; column <= console::screen_columns; ++column) {
            if (!(shown.at(column, row) == expected.at(column, row))) {
                return testing::AssertionFailure()
                       << "cell (" << column << ", " << row
                       << ") differs: " << testing_support::screen_row(shown, row) << " | "
                       << testing_support::screen_row(expected, row);
            }
        }
    }
    if (shown.cursor_column() != expected.cursor_column() ||
        shown.cursor_row() != expected.cursor_row()) {
        return testing::AssertionFailure() << "the cursor differs";
    }
    if (shown.attribute() != expected.attribute() || shown.bells() != expected.bells()) {
        return testing::AssertionFailure() << "the colour or the bell differs";
    }
    return testing::AssertionSuccess();
}

TEST_P(Listing, LastScreenAloneLeavesTheScreenThatEveryRowLeaves) {
    const file_case& c = GetParam();
    std::mt19937 random(static_cast<unsigned>(c.records));
    std::string bytes;
    for (int index = 1; index <= c.records; ++index) {
        bytes += record_for(index, c.kind, random);
    }
    if (c.partial_last_record) {
        bytes += std::string(90, '\x41');
    }
    std::ofstream("bol", std::ios::binary) << bytes;

    const console::screen_model every_row = listed(operations::listing_rows::every_row);
    const console::screen_model last_screen = listed(operations::listing_rows::last_screen);
    EXPECT_TRUE(same_screen(last_screen, every_row));
}

std::string case_name(const testing::TestParamInfo<file_case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, Listing, testing::ValuesIn(file_cases), case_name);

}  // namespace
