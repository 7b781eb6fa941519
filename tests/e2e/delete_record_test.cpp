// Record deletion end to end: the question under the listing, the records that move up, the
// file cut one record shorter, and the numbers and answers that leave "bol" as it was.

#include <sys/stat.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"

namespace e2e {
namespace {

constexpr int delete_choice = 4;
constexpr int exit_ctrl_break = 255;

constexpr std::string_view header =
    "             Ф.И.О.                    год рождения    участок       диагноз";
constexpr std::string_view number_question = "какой номер удалить?";

// A record as the fixture writes it and the listing shows it (UTF-8 texts).
struct listed_record {
    std::string name;
    std::int16_t year;
    std::int8_t district;
    std::string diagnosis;

    std::string bytes() const { return patient(name, year, district, diagnosis); }
};

// Records that differ in every field, so a record out of place shows in any of them.
std::vector<listed_record> numbered_records(int count) {
    std::vector<listed_record> records;
    for (int i = 1; i <= count; ++i) {
        records.push_back({"Больной " + std::to_string(i), static_cast<std::int16_t>(1900 + i),
                           static_cast<std::int8_t>(i % 100), "диагноз " + std::to_string(i)});
    }
    return records;
}

// The records with the given numbers (from 1), in that order.
std::string file_of(const std::vector<listed_record>& records, const std::vector<int>& numbers) {
    std::string bytes;
    for (const int number : numbers) {
        bytes += records[static_cast<std::size_t>(number - 1)].bytes();
    }
    return bytes;
}

std::vector<int> numbers_without(int count, int removed) {
    std::vector<int> numbers;
    for (int number = 1; number <= count; ++number) {
        if (number != removed) {
            numbers.push_back(number);
        }
    }
    return numbers;
}

std::string file_without(const std::vector<listed_record>& records, int removed) {
    return file_of(records, numbers_without(static_cast<int>(records.size()), removed));
}

std::string whole_file(const std::vector<listed_record>& records) {
    return file_without(records, 0);
}

// Bytes behind the last whole record, as a record cut short leaves them.
const std::string partial_record = std::string(40, '\x5A');

std::size_t characters(std::string_view utf8) {
    std::size_t count = 0;
    for (const char byte : utf8) {
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

std::string right_aligned(std::string_view utf8, std::size_t width) {
    const std::size_t length = characters(utf8);
    return std::string(length < width ? width - length : 0, ' ') + std::string(utf8);
}

std::string listing_row(const listed_record& record) {
    return right_aligned(record.name, 32) + "    " +
           right_aligned(std::to_string(record.year), 11) + "    " +
           right_aligned(std::to_string(record.district), 9) + "    " +
           right_aligned(record.diagnosis, 12) + "    ";
}

// The listing of up to 10 records with the question under it and an empty row between them;
// the cursor where the number is typed.
screen_picture number_question_screen(const std::vector<listed_record>& records) {
    screen_picture picture(80, 25);
    picture.put_text(1, 1, header, light_green);
    int row = 2;
    for (const listed_record& record : records) {
        picture.put_text(1, row, listing_row(record), yellow);
        row += 2;
    }
    picture.put_text(1, row + 1, number_question, light_cyan);
    picture.set_cursor({1, row + 2});
    return picture;
}

// The question screen with `typed` echoed and the closing prompt: nothing else is written.
screen_picture closing_screen(const std::vector<listed_record>& records, std::string_view typed) {
    screen_picture picture = number_question_screen(records);
    const place answer = picture.cursor();
    picture.put_text(answer.column, answer.row, typed, light_cyan);
    picture.put_text(34, 23, "нажмите enter", light_cyan);
    picture.set_cursor({47, 23});
    return picture;
}

std::vector<std::string> rows_written(const screen_picture& picture) {
    std::vector<std::string> rows;
    for (int row = 1; row <= picture.rows(); ++row) {
        if (!picture.row_text(row).empty()) {
            rows.push_back(picture.row_text(row));
        }
    }
    return rows;
}

std::string readable(std::string_view typed) {
    std::string name;
    for (const char character : typed) {
        if (character == '-') {
            name += "Minus";
        } else if (character == '.') {
            name += "Point";
        } else if (character == '$') {
            name += "Dollar";
        } else if ((character >= '0' && character <= '9') ||
                   (character >= 'a' && character <= 'z') ||
                   (character >= 'A' && character <= 'Z')) {
            name += character;
        } else if (static_cast<unsigned char>(character) >= 0x80) {
            if (!name.ends_with("Word")) {
                name += "Word";
            }
        } else {
            name += "Other";
        }
    }
    return name;
}

// Where two files first differ, for a failure message that a 300 kB dump would drown.
testing::AssertionResult same_bytes(std::string_view shown, std::string_view expected) {
    if (shown == expected) {
        return testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < shown.size() && at < expected.size() && shown[at] == expected[at]) {
        ++at;
    }
    return testing::AssertionFailure()
           << "the file has " << shown.size() << " bytes, " << expected.size()
           << " expected; first difference at byte " << at << " (record " << at / record_size + 1
           << ", offset " << at % record_size << ")";
}

class DeleteRecordTest : public program_test {
  protected:
    testing::AssertionResult shows(const screen_picture& expected, std::string_view what) {
        return session->wait_for_check([&] { return same_screen(session->screen(), expected); },
                                       what);
    }

    // Enter at the closing prompt brings the menu back on a cleared screen. (The shared
    // back_to_menu measures the prompt in UTF-8 bytes, not in cells, so it never matches.)
    testing::AssertionResult menu_after_enter() {
        constexpr std::string_view menu_prompt = " укажите цифру и нажмите  ENTER - ";
        session->press_enter();
        return session->wait_until(
            [&] {
                const screen_picture shown = session->screen();
                return shown.text_at(45, 18, static_cast<int>(characters(menu_prompt))) ==
                           menu_prompt &&
                       shown.row_text(23).empty();
            },
            "the menu on a cleared screen");
    }

    // Deletes `typed` from a file with `bytes` through the whole dialogue, for any file size.
    testing::AssertionResult delete_number(std::string_view bytes, std::string_view typed) {
        write_bol(bytes);
        if (auto menu = start_at_menu(); !menu) {
            return menu;
        }
        choose(delete_choice);
        if (auto question = session->wait_for_text(number_question); !question) {
            return question;
        }
        session->type_line(typed);
        if (auto closing = wait_for_closing_prompt(); !closing) {
            return closing;
        }
        if (auto menu = menu_after_enter(); !menu) {
            return menu;
        }
        return leave();
    }

    testing::AssertionResult stopped_with(int code) {
        const exit_status status = session->wait_for_exit();
        if (status != exit_status::exited_with(code)) {
            return testing::AssertionFailure() << "ended with " << status << ", not code " << code;
        }
        const std::vector<std::string> rows = rows_written(session->screen());
        if (rows.size() != 1 || !is_report(rows[0], code)) {
            return testing::AssertionFailure() << "no lone report of code " << code << "\n"
                                               << session->dump();
        }
        return terminal_restored(*session);
    }
};

TEST_F(DeleteRecordTest, AsksUnderTheListingAndLeavesTheListingAsItWas) {
    // Ten records bring the question to row 23 and the answer to row 24: one more line end
    // after the answer would scroll the whole screen.
    const std::vector<listed_record> records = numbered_records(10);
    write_bol(whole_file(records));
    ASSERT_TRUE(start_at_menu());
    choose(delete_choice);
    ASSERT_TRUE(shows(number_question_screen(records), "the listing and the question under it"));
    session->type_line("4");
    ASSERT_TRUE(shows(closing_screen(records, "4"), "the closing prompt over the old listing"));
    ASSERT_TRUE(menu_after_enter());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), file_without(records, 4)));
}

struct deletion_case {
    const char* title;
    int count;
    int number;
    friend void PrintTo(const deletion_case& row, std::ostream* out) {
        *out << "record " << row.number << " of " << row.count;
    }
};

class DeletedRecord : public DeleteRecordTest, public testing::WithParamInterface<deletion_case> {};

TEST_P(DeletedRecord, LeavesTheOthersInOrderOneRecordShorter) {
    const deletion_case& row = GetParam();
    const std::vector<listed_record> records = numbered_records(row.count);
    ASSERT_TRUE(delete_number(whole_file(records), std::to_string(row.number)));
    const std::string left = read_bol();
    EXPECT_EQ(left.size(), static_cast<std::size_t>(row.count - 1) * record_size);
    EXPECT_TRUE(same_bytes(left, file_without(records, row.number)));
}

INSTANTIATE_TEST_SUITE_P(Files, DeletedRecord,
                         testing::Values(deletion_case{"FirstOfThree", 3, 1},
                                         deletion_case{"MiddleOfThree", 3, 2},
                                         deletion_case{"LastOfThree", 3, 3},
                                         deletion_case{"OnlyRecord", 1, 1},
                                         deletion_case{"TwelfthOfTwenty", 20, 12},
                                         deletion_case{"FirstOfTwoThousand", 2000, 1},
                                         deletion_case{"ThousandthOfTwoThousand", 2000, 1000},
                                         deletion_case{"LastOfTwoThousand", 2000, 2000}),
                         [](const testing::TestParamInfo<deletion_case>& info) {
                             return std::string(info.param.title);
                         });

// The records behind the deleted one are moved up and the file is cut behind the last record
// moved, so the bytes of a partial last record go with the cut: two whole records are left.
class DeletedFromAFileWithAPartialLastRecord : public DeleteRecordTest,
                                               public testing::WithParamInterface<int> {};

TEST_P(DeletedFromAFileWithAPartialLastRecord, LeavesTwoWholeRecordsAndNoPartialBytes) {
    const std::vector<listed_record> records = numbered_records(3);
    ASSERT_TRUE(delete_number(whole_file(records) + partial_record, std::to_string(GetParam())));
    EXPECT_TRUE(same_bytes(read_bol(), file_without(records, GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Numbers, DeletedFromAFileWithAPartialLastRecord, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Record" + std::to_string(info.param);
                         });

class NumberNamingNoRecord : public DeleteRecordTest,
                             public testing::WithParamInterface<const char*> {};

TEST_P(NumberNamingNoRecord, LeavesTheFileByteForByteAndEndsWithTheClosingPrompt) {
    // The partial bytes show that nothing is cut either.
    const std::vector<listed_record> records = numbered_records(3);
    const std::string before = whole_file(records) + partial_record;
    write_bol(before);
    ASSERT_TRUE(start_at_menu());
    choose(delete_choice);
    ASSERT_TRUE(shows(number_question_screen(records), "the listing and the question"));
    session->type_line(GetParam());
    ASSERT_TRUE(shows(closing_screen(records, GetParam()), "the closing prompt"));
    ASSERT_TRUE(menu_after_enter());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), before));
}

INSTANTIATE_TEST_SUITE_P(Numbers, NumberNamingNoRecord,
                         testing::Values("0", "-1", "4", "2147483647", "-2147483648"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return readable(info.param);
                         });

TEST_F(DeleteRecordTest, NumberBeyondTheLastOfAnEmptyFileLeavesItEmpty) {
    ASSERT_TRUE(delete_number("", "1"));
    EXPECT_EQ(read_bol(), "");
}

class NonIntegerNumber : public DeleteRecordTest,
                         public testing::WithParamInterface<const char*> {};

TEST_P(NonIntegerNumber, StopsWithCode106AndLeavesTheFileUnchanged) {
    const std::string before = whole_file(numbered_records(3));
    write_bol(before);
    ASSERT_TRUE(start_at_menu());
    choose(delete_choice);
    ASSERT_TRUE(session->wait_for_text(number_question));
    session->type_line(GetParam());
    ASSERT_TRUE(stopped_with(106));
    EXPECT_TRUE(same_bytes(read_bol(), before));
}

INSTANTIATE_TEST_SUITE_P(Tokens, NonIntegerNumber,
                         testing::Values("abc", "1.0", "2x", "2147483648", "$", "первый"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return readable(info.param);
                         });

TEST_F(DeleteRecordTest, CtrlCAtTheQuestionEndsWith255AndLeavesTheFileUnchanged) {
    const std::vector<listed_record> records = numbered_records(3);
    write_bol(whole_file(records));
    ASSERT_TRUE(start_at_menu());
    choose(delete_choice);
    ASSERT_TRUE(shows(number_question_screen(records), "the listing and the question"));
    const place answer = number_question_screen(records).cursor();
    session->type("1");
    ASSERT_TRUE(session->wait_for_text_at(answer.column, answer.row, "1"));
    session->press_ctrl('C');
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    EXPECT_EQ(session->last_alternate_screen()->text_at(answer.column, answer.row, 3), "1^C");
    EXPECT_TRUE(terminal_restored(*session));
    EXPECT_TRUE(same_bytes(read_bol(), whole_file(records)));
}

TEST_F(DeleteRecordTest, MissingFileStopsWithCode2) {
    ASSERT_TRUE(start_at_menu());
    choose(delete_choice);
    ASSERT_TRUE(stopped_with(2));
    EXPECT_FALSE(directory.exists("bol"));
}

TEST_F(DeleteRecordTest, FileThatMayNotBeWrittenStopsWithCode5AndStaysUnchanged) {
    const std::string before = whole_file(numbered_records(3));
    write_bol(before);
    ASSERT_EQ(::chmod((directory / "bol").c_str(), 0444), 0);
    launch_options options = in_directory();
    options.run_as = nobody;
    ASSERT_TRUE(start_at_menu(options));
    choose(delete_choice);
    ASSERT_TRUE(stopped_with(5));
    EXPECT_TRUE(same_bytes(read_bol(), before));
}

}  // namespace
}  // namespace e2e
