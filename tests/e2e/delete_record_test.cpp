// Record deletion end to end: the question under the listing, the records that move up, the
// file cut one record shorter, and the numbers and answers that leave "bol" as it was.

#include <sys/stat.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/listing_screens.hpp"
#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"

namespace e2e {
namespace {

constexpr int delete_choice = 4;
using namespace testing_support::exit_codes;

constexpr std::string_view number_question = "какой номер удалить?";

// The records without record `removed` (from 1; 0 removes none), in their order.
std::string file_without(const std::vector<listed_record>& records, int removed) {
    std::string bytes;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (static_cast<int>(i) + 1 != removed) {
            bytes += records[i].bytes();
        }
    }
    return bytes;
}

// Bytes behind the last whole record, as a record cut short leaves them.
const std::string partial_record = std::string(40, '\x5A');

// The listing of up to 10 records with the question under it; the cursor where the number is
// typed.
screen_picture number_question_screen(const std::vector<listed_record>& records) {
    return listing_with_question(records, number_question);
}

// The question screen with `typed` echoed and the closing prompt: nothing else is written.
screen_picture closing_screen(const std::vector<listed_record>& records, std::string_view typed) {
    screen_picture picture = number_question_screen(records);
    const place answer = picture.cursor();
    picture.put_text(answer.column, answer.row, typed, light_cyan);
    put_closing_prompt(picture);
    return picture;
}

class DeleteRecordTest : public program_test {
  protected:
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
        if (auto menu = back_to_menu(); !menu) {
            return menu;
        }
        return leave();
    }
};

TEST_F(DeleteRecordTest, AsksUnderTheListingAndLeavesTheListingAsItWas) {
    // Ten records bring the question to row 23 and the answer to row 24: one more line end
    // after the answer would scroll the whole screen.
    const std::vector<listed_record> records = numbered_records(10);
    write_bol(file_of(records));
    ASSERT_TRUE(start_at_menu());
    choose(delete_choice);
    ASSERT_TRUE(shows(number_question_screen(records), "the listing and the question under it"));
    session->type_line("4");
    ASSERT_TRUE(shows(closing_screen(records, "4"), "the closing prompt over the old listing"));
    ASSERT_TRUE(back_to_menu());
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
    ASSERT_TRUE(delete_number(file_of(records), std::to_string(row.number)));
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
    ASSERT_TRUE(delete_number(file_of(records) + partial_record, std::to_string(GetParam())));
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
    const std::string before = file_of(records) + partial_record;
    write_bol(before);
    ASSERT_TRUE(start_at_menu());
    choose(delete_choice);
    ASSERT_TRUE(shows(number_question_screen(records), "the listing and the question"));
    session->type_line(GetParam());
    ASSERT_TRUE(shows(closing_screen(records, GetParam()), "the closing prompt"));
    ASSERT_TRUE(back_to_menu());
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
    const std::string before = file_of(numbered_records(3));
    write_bol(before);
    ASSERT_TRUE(start_at_menu());
    choose(delete_choice);
    ASSERT_TRUE(session->wait_for_text(number_question));
    session->type_line(GetParam());
    ASSERT_TRUE(stopped_with(106, report_check::alone_on_screen));
    EXPECT_TRUE(same_bytes(read_bol(), before));
}

INSTANTIATE_TEST_SUITE_P(Tokens, NonIntegerNumber,
                         testing::Values("abc", "1.0", "2x", "2147483648", "$", "первый"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return readable(info.param);
                         });

TEST_F(DeleteRecordTest, CtrlCAtTheQuestionEndsWith255AndLeavesTheFileUnchanged) {
    const std::vector<listed_record> records = numbered_records(3);
    write_bol(file_of(records));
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
    EXPECT_TRUE(same_bytes(read_bol(), file_of(records)));
}

TEST_F(DeleteRecordTest, MissingFileStopsWithCode2) {
    ASSERT_TRUE(start_at_menu());
    choose(delete_choice);
    ASSERT_TRUE(stopped_with(2, report_check::alone_on_screen));
    EXPECT_FALSE(directory.exists("bol"));
}

TEST_F(DeleteRecordTest, FileThatMayNotBeWrittenStopsWithCode5AndStaysUnchanged) {
    const std::string before = file_of(numbered_records(3));
    write_bol(before);
    ASSERT_EQ(::chmod((directory / "bol").c_str(), 0444), 0);
    ASSERT_TRUE(start_at_menu(as_nobody()));
    choose(delete_choice);
    ASSERT_TRUE(stopped_with(5, report_check::alone_on_screen));
    EXPECT_TRUE(same_bytes(read_bol(), before));
}

}  // namespace
}  // namespace e2e
