// The listing of a register longer than the screen: its last page looks as the listing of its
// eleven records does, with the numbers line under it; the keys move it; F3 finds a patient.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/screen_model.hpp"
#include "console/terminal_port.hpp"
#include "operations/listing_pages.hpp"
#include "operations/operations.hpp"
#include "records/patient_record.hpp"
#include "records/record_file.hpp"
#include "support/scratch_directory.hpp"
#include "support/scripted_terminal.hpp"

namespace {

namespace fs = std::filesystem;

// One listing test's input file. The test builds the file from these values and never stores it
// between cases.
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

// Builds the raw bytes of record number index, counted from 1. The generator comes by reference,
// so successive records of kind 4 continue one sequence instead of repeating the same bytes; the
// other kinds draw nothing from it.
std::string record_for(int index, int kind, std::mt19937& random) {
    records::patient_record record{};
    if (kind == 4) {
        for (auto& byte : record.bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        // The length is given explicitly because the record may hold zero bytes, at which a plain
        // C string would end.
        return {reinterpret_cast<const char*>(record.bytes.data()), records::record_size};
    }
    std::string name = "Patient " + std::to_string(index);
    std::string diagnosis = "flu";
    if (kind == 1 && index % 7 == 0) {
        // "Patient 7" has 9 characters, so 91 x's are added to make 100.
        name.resize(100, 'x');
    }
    if (kind == 2 && index % 3 == 0) {
        // The length varies from 40 to 50: record 3 gets 43 characters, record 21 gets 50 and
        // record 33 is back at 40.
        diagnosis.resize(40 + index % 11, 'd');
    }
    if (kind == 3) {
        // Even records get carriage return, line feed and bell, odd ones a backspace and the
        // escape sequence that clears a terminal's screen.
        name += index % 2 == 0 ? "\r\n\a" : "\b\x1b[2J";
    }
    records::set_full_name(record, name);
    records::set_diagnosis(record, diagnosis);
    records::set_birth_year(record, static_cast<std::int16_t>(1900 + index));
    // The cast wraps above 127, so record 200 gets district -56 and the longer files also hold
    // negative districts.
    records::set_district(record, static_cast<std::int8_t>(index));
    // Done after the setters, which would otherwise write over these bytes. Records 5, 10, 15 and
    // so on claim lengths of 255 and 200.
    if (kind == 3 && index % 5 == 0) {
        record.bytes[records::full_name_offset] = 0xFF;
        record.bytes[records::diagnosis_offset] = 0xC8;
    }
    return {reinterpret_cast<const char*>(record.bytes.data()), records::record_size};
}

const file_case file_cases[] = {
    {"TwelveRecords", 12, 0, false},         {"FiftyOneRecordsAndAPart", 51, 0, true},
    {"AThousandRecords", 1000, 0, false},    {"LongNames", 300, 1, false},
    {"LongNamesFewerRecords", 55, 1, false}, {"LongDiagnoses", 300, 2, false},
};

std::string file_for(const file_case& c, int first, int last) {
    std::mt19937 random(static_cast<unsigned>(c.records));
    std::string bytes;
    for (int index = 1; index <= last; ++index) {
        const std::string record = record_for(index, c.kind, random);
        if (index >= first) {
            bytes += record;
        }
    }
    return bytes;
}

// The screen that listing "bol" leaves, the file still open and then closed.
console::screen_model listed(operations::listing_pages& pages) {
    console::set_text_color(11);  // as every operation starts
    operations::list_rows(records::lock_kind::shared, pages);
    records::close_file();
    return console::current_screen();
}

testing::AssertionResult same_rows(const console::screen_model& shown,
                                   const console::screen_model& expected, int first, int last) {
    for (int row = first; row <= last; ++row) {
        for (int column = 1; column <= console::screen_columns; ++column) {
            if (!(shown.at(column, row) == expected.at(column, row))) {
                return testing::AssertionFailure()
                       << "cell (" << column << ", " << row
                       << ") differs: " << testing_support::screen_row(shown, row) << " | "
                       << testing_support::screen_row(expected, row);
            }
        }
    }
    return testing::AssertionSuccess();
}

class Listing : public testing::TestWithParam<file_case> {
  protected:
    // Set up before the test body runs, which writes "bol" under a relative name.
    testing_support::current_scratch_directory scratch_;
};

TEST_P(Listing, LastPageLooksAsTheListingOfItsElevenRecordsWithTheNumbersLineUnder) {
    const file_case& c = GetParam();
    const std::string partial = c.partial_last_record ? std::string(90, '\x41') : "";
    testing_support::scripted_terminal terminal;

    std::ofstream("bol", std::ios::binary) << file_for(c, c.records - 10, c.records);
    operations::listing_pages eleven;
    const console::screen_model alone = listed(eleven);
    EXPECT_FALSE(eleven.paged());

    std::ofstream("bol", std::ios::binary) << file_for(c, 1, c.records) + partial;
    operations::listing_pages pages;
    const console::screen_model page = listed(pages);
    EXPECT_TRUE(pages.paged());
    EXPECT_TRUE(same_rows(page, alone, 1, 22));
    // Row 23 is the prompt's: the last record keeps to its own row.
    EXPECT_EQ(testing_support::shown_row(23), "");
    EXPECT_EQ(testing_support::shown_row(25),
              "записи " + std::to_string(c.records - 10) + "-" + std::to_string(c.records) +
                  " из " + std::to_string(c.records) + "  PgUp PgDn ↑ ↓ Home End, F3 - найти");
    EXPECT_EQ(page.at(1, 25).attribute & 0x0F, 11);
}

// GoogleTest needs these names to be unique within the suite and free of spaces and punctuation.
std::string case_name(const testing::TestParamInfo<file_case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, Listing, testing::ValuesIn(file_cases), case_name);

// A record whose texts would take three screen rows is cut at the end of its second on a page,
// so it never reaches the next record's row; the last record is cut at the end of its own, so
// nothing of it reaches the rows under the page.
TEST(PageRows, ARowLongerThanTwoScreenRowsEndsWithItsSecond) {
    testing_support::current_scratch_directory scratch;
    testing_support::scripted_terminal terminal;
    std::string bytes;
    for (int index = 1; index <= 12; ++index) {
        records::patient_record record{};
        records::set_full_name(record, std::string(100, static_cast<char>('a' + index)));
        records::set_diagnosis(record, std::string(50, 'z'));
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), records::record_size);
    }
    std::ofstream("bol", std::ios::binary) << bytes;
    operations::listing_pages pages;
    listed(pages);
    for (int row = 2; row <= 22; row += 2) {
        const char name = static_cast<char>('a' + row / 2 + 1);
        EXPECT_EQ(testing_support::shown_row(row), std::string(80, name)) << "row " << row;
        if (row < 22) {
            EXPECT_EQ(testing_support::shown_row(row + 1).substr(0, 20), std::string(20, name));
            EXPECT_EQ(testing_support::shown_row(row + 1).size(), 80U) << "cut at column 80";
        }
    }
    EXPECT_EQ(testing_support::shown_row(23), "");
    EXPECT_EQ(testing_support::shown_row(24), "");
}

// ---- Moving the page and finding a patient, on 30 records ----

// Patients named by their number, with a few that a search tells apart by case and by ё.
std::string thirty_patients() {
    std::string bytes;
    for (int number = 1; number <= 30; ++number) {
        std::string name = "Пациент " + std::to_string(number);
        if (number == 4) {
            name = "СЕМЁНОВ Олег";
        } else if (number == 17) {
            name = "семенова Анна";
        } else if (number == 25) {
            name = "Smith John";
        }
        records::patient_record record{};
        records::set_full_name(record, testing_support::cp866_from_utf8(name));
        records::set_birth_year(record, static_cast<std::int16_t>(1900 + number));
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), records::record_size);
    }
    return bytes;
}

class Pages : public testing::Test {
  protected:
    Pages() {
        std::ofstream("bol", std::ios::binary) << thirty_patients();
        listed(pages);
    }
    // The numbers of the records on rows 2, 4, ..., 22, read back from the years.
    static std::vector<int> numbers_on_page() {
        std::vector<int> numbers;
        for (int row = 2; row <= 22; row += 2) {
            std::string year;
            for (int column = 37; column <= 47; ++column) {
                year.push_back(
                    static_cast<char>(console::current_screen().at(column, row).character));
            }
            numbers.push_back(std::stoi(year) - 1900);
        }
        return numbers;
    }
    static std::vector<int> page_from(int first) {
        std::vector<int> numbers;
        for (int number = first; number < first + 11; ++number) {
            numbers.push_back(number);
        }
        return numbers;
    }
    static std::string numbers_line(int first) {
        return "записи " + std::to_string(first) + "-" + std::to_string(first + 10) +
               " из 30  PgUp PgDn ↑ ↓ Home End, F3 - найти";
    }

    testing_support::current_scratch_directory scratch_;
    testing_support::scripted_terminal terminal;
    operations::listing_pages pages;
};

struct moving_case {
    const char* name;
    std::vector<console::key_kind> keys;
    int first;  // the page's first record number afterwards
};

class Moving : public Pages, public testing::WithParamInterface<moving_case> {};

TEST_P(Moving, ShowsTheElevenRecordsFromTheRightOne) {
    for (const console::key_kind kind : GetParam().keys) {
        pages.on_key(kind);
    }
    EXPECT_EQ(numbers_on_page(), page_from(GetParam().first));
    EXPECT_EQ(testing_support::shown_row(25), numbers_line(GetParam().first));
    EXPECT_EQ(testing_support::shown_row(1),
              "             Ф.И.О.                    год рождения    участок       диагноз");
    EXPECT_EQ(pages.first(), GetParam().first - 1);
}

using console::key_kind;
const moving_case moving_cases[] = {
    {"StartsOnTheLastPage", {}, 20},
    {"PageUp", {key_kind::page_up}, 9},
    {"PageUpTwiceStopsAtTheFirst", {key_kind::page_up, key_kind::page_up}, 1},
    {"PageDownAtTheLastStays", {key_kind::page_down}, 20},
    {"PageUpThenDown", {key_kind::page_up, key_kind::page_up, key_kind::page_down}, 12},
    {"Up", {key_kind::line_up}, 19},
    {"UpThenDown", {key_kind::line_up, key_kind::line_up, key_kind::line_down}, 19},
    {"DownAtTheLastStays", {key_kind::line_down}, 20},
    {"Home", {key_kind::first_page}, 1},
    {"UpAtTheFirstStays", {key_kind::first_page, key_kind::line_up}, 1},
    {"HomeThenEnd", {key_kind::first_page, key_kind::last_page}, 20},
};

INSTANTIATE_TEST_SUITE_P(Keys, Moving, testing::ValuesIn(moving_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pages, MovingRemembersEveryRecordShown) {
    pages.on_key(key_kind::first_page);
    EXPECT_EQ(pages.shown().size(), 22U);
    EXPECT_EQ(pages.shown().last_noted(), 29);
}

struct finding_case {
    const char* name;
    std::vector<key_kind> before;    // keys before the search
    std::vector<std::string> typed;  // one search a line ("\x1b" for Esc)
    int first;                       // the page's first record number afterwards
    const char* bottom_row;          // the bottom row afterwards; empty: the numbers line
};

class Finding : public Pages, public testing::WithParamInterface<finding_case> {};

TEST_P(Finding, MovesThePageToTheNextNameThatHoldsTheText) {
    const finding_case& given = GetParam();
    for (const key_kind kind : given.before) {
        pages.on_key(kind);
    }
    for (const std::string& line : given.typed) {
        if (line == "\x1b") {
            terminal.type("сем");
            terminal.press(key_kind::escape);
        } else {
            terminal.type(line + "\n");
        }
        pages.on_key(key_kind::find);
    }
    EXPECT_FALSE(terminal.keys_left());
    EXPECT_EQ(numbers_on_page(), page_from(given.first));
    EXPECT_EQ(testing_support::shown_row(25), *given.bottom_row != '\0'
                                                  ? std::string(given.bottom_row)
                                                  : numbers_line(given.first));
}

const finding_case finding_cases[] = {
    // From the last page (20 to 30) the search goes round to record 4, СЕМЁНОВ, by е for Ё.
    {"WrapsRoundAndTakesYoAsYe", {}, {"семен"}, 4, ""},
    {"TheSameAgainFindsTheNext", {}, {"семен", ""}, 17, ""},
    {"AndAgainGoesRoundToTheFirst", {}, {"семен", "", ""}, 4, ""},
    {"CapitalsFindSmallLetters", {key_kind::first_page}, {"СЕМЕНОВА"}, 17, ""},
    {"LatinCaseIgnored", {key_kind::first_page}, {"SMITH"}, 20, ""},
    // Record 25 cannot start a page: the last page holds it, and the next search goes on behind it.
    {"AfterARecordOnTheLastPageTheNextOne", {key_kind::first_page}, {"smith", "пациент 1"}, 1, ""},
    {"StartsBehindThePagesFirstRecord", {key_kind::first_page}, {"пациент 1"}, 10, ""},
    {"NothingFoundLeavesThePage", {key_kind::page_up}, {"Иванов"}, 9, "не найдено"},
    {"EscClosesTheLineAndLeavesThePage", {key_kind::page_up}, {"\x1b"}, 9, ""},
};

INSTANTIATE_TEST_SUITE_P(Searches, Finding, testing::ValuesIn(finding_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
