// Record addition (menu choice 5) end to end: the questions with the new record's number, the
// record appended to "bol", and the ways it stops without adding anything.

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"

namespace e2e {
namespace {

constexpr int choice_list = 2;
constexpr int choice_add = 5;

using namespace testing_support::exit_codes;

constexpr std::string_view closing_prompt = "нажмите ENTER";

// The patient typed in by most tests, and its record.
const std::vector<std::string> new_answers = {"Новиков Пётр", "1988", "7", "ангина"};
const std::string new_record = patient("Новиков Пётр", 1988, 7, "ангина");

// The addition screen at its closing prompt: four questions for patient `number`, each answer on
// the row under it, an empty row, and "нажмите ENTER" on row 23.
screen_picture addition_screen(int number, const std::vector<std::string>& typed) {
    const std::vector<std::string> asked = questions_for(number);
    screen_picture picture(80, 25);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const int row = 1 + 2 * static_cast<int>(i);
        picture.put_text(1, row, asked[i], light_cyan);
        picture.put_text(1, row + 1, typed[i], light_cyan);
    }
    put_closing_prompt(picture, closing_prompt);
    return picture;
}

class AddRecordTest : public program_test {
  protected:
    // At the menu: adds the patient `typed` and waits for the closing prompt.
    testing::AssertionResult add(const std::vector<std::string>& typed) {
        choose(choice_add);
        type_lines(typed);
        return wait_for_closing_prompt(closing_prompt);
    }

    // Whether the program's last screen before it stopped put no question.
    testing::AssertionResult asked_nothing() {
        if (!session->last_alternate_screen()) {
            return testing::AssertionFailure() << "no last picture";
        }
        const screen_picture& last = *session->last_alternate_screen();
        if (last.contains("укажите") || last.contains("больного")) {
            return testing::AssertionFailure() << "a question was put\n" << last.dump();
        }
        return testing::AssertionSuccess();
    }
};

TEST_F(AddRecordTest, NewRecordFollowsThreeRecordsAndIsListedLast) {
    const std::string old = numbered_patients(3);
    write_bol(old);
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(add(new_answers));
    ASSERT_TRUE(shows(addition_screen(4, new_answers), "the four questions for patient 4"));
    const std::string bol = read_bol();
    ASSERT_EQ(bol.size(), 620u);
    EXPECT_EQ(bol.substr(0, 465), old);
    EXPECT_EQ(bol.substr(465), new_record);

    ASSERT_TRUE(back_to_menu());
    choose(choice_list);
    ASSERT_TRUE(wait_for_closing_prompt("нажмите enter"));
    EXPECT_EQ(session->row_text(8),
              std::string(20, ' ') + "Новиков Пётр" + "    " + std::string(7, ' ') + "1988" +
                  "    " + std::string(8, ' ') + "7" + "    " + std::string(6, ' ') + "ангина");
    EXPECT_EQ(session->cell(21, 8).foreground, yellow);
    EXPECT_EQ(session->row_text(10), "") << "no row after the new record";
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_EQ(read_bol(), bol);
}

class AdditionBehind : public AddRecordTest, public testing::WithParamInterface<int> {};

TEST_P(AdditionBehind, AsksForTheNextNumberAndAppendsOneRecord) {
    const int records_before = GetParam();
    const std::string old = numbered_patients(records_before);
    write_bol(old);
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(add(new_answers));
    ASSERT_TRUE(shows(addition_screen(records_before + 1, new_answers), "the addition dialogue"));
    EXPECT_EQ(read_bol(), old + new_record);
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
}

// 11 and more go past what was once a fixed table of 11 slots.
INSTANTIATE_TEST_SUITE_P(Records, AdditionBehind, testing::Values(0, 1, 11, 12, 40),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Records";
                         });

TEST_F(AddRecordTest, TwoAdditionsInOneRunFollowEachOther) {
    write_bol(numbered_patients(2));
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(add(new_answers));
    ASSERT_TRUE(back_to_menu());
    const std::vector<std::string> second = {"Ли", "-1", "-1", ""};
    ASSERT_TRUE(add(second));
    ASSERT_TRUE(shows(addition_screen(4, second), "the questions for patient 4"));
    EXPECT_EQ(read_bol(), numbered_patients(2) + new_record + patient("Ли", -1, -1, ""));
}

TEST_F(AddRecordTest, AddedRecordCarriesNoTextOfTheRecordItsSlotHeldBefore) {
    // The listing loads four long records; the file is then cut back to three outside the
    // program, so the addition fills the slot that held record 4.
    std::string long_fourth =
        numbered_patients(3) + patient(std::string(100, 'W'), 1950, 3, std::string(50, 'Z'));
    write_bol(long_fourth);
    ASSERT_TRUE(start_at_menu());
    choose(choice_list);
    ASSERT_TRUE(wait_for_closing_prompt("нажмите enter"));
    ASSERT_TRUE(back_to_menu());
    write_bol(numbered_patients(3));
    ASSERT_TRUE(add({"Ян", "1970", "5", "ОРЗ"}));
    EXPECT_EQ(read_bol(), numbered_patients(3) + patient("Ян", 1970, 5, "ОРЗ"));
}

TEST_F(AddRecordTest, PartialLastRecordIsOverwrittenByTheNewRecord) {
    for (const std::size_t partial : {std::size_t{40}, std::size_t{154}}) {
        SCOPED_TRACE(std::to_string(partial) + " bytes behind three records");
        const std::string old = numbered_patients(3);
        write_bol(old + std::string(partial, '\xEE'));
        ASSERT_TRUE(start_at_menu());
        ASSERT_TRUE(add(new_answers));
        ASSERT_TRUE(shows(addition_screen(4, new_answers), "the questions for patient 4"));
        // The record goes to byte 465, over the partial bytes: none of them is left.
        EXPECT_EQ(read_bol(), old + new_record);
        ASSERT_TRUE(back_to_menu());
        ASSERT_TRUE(leave());
    }
}

TEST_F(AddRecordTest, MissingFileStopsWith2BeforeAnyQuestion) {
    ASSERT_TRUE(start_at_menu());
    choose(choice_add);
    ASSERT_TRUE(stopped_with(code_file_not_found, report_check::on_any_row));
    EXPECT_TRUE(asked_nothing());
    EXPECT_FALSE(directory.exists("bol"));
}

TEST_F(AddRecordTest, FileThatMayNotBeWrittenStopsWith5BeforeAnyQuestion) {
    const std::string old = numbered_patients(2);
    write_bol(old);
    ::chmod((directory / "bol").c_str(), 0444);
    ASSERT_TRUE(start_at_menu(as_nobody()));
    choose(choice_add);
    ASSERT_TRUE(stopped_with(code_access_denied, report_check::on_any_row));
    EXPECT_TRUE(asked_nothing());
    EXPECT_EQ(read_bol(), old);
}

struct bad_answer_case {
    const char* name;
    std::vector<std::string> typed;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const bad_answer_case& row, std::ostream* out) {
    *out << row.name;
}

class NonIntegerAnswerAtAddition : public AddRecordTest,
                                   public testing::WithParamInterface<bad_answer_case> {};

TEST_P(NonIntegerAnswerAtAddition, StopsWith106AndAddsNothing) {
    const std::string old = numbered_patients(3) + std::string(20, '\x01');
    write_bol(old);
    ASSERT_TRUE(start_at_menu());
    choose(choice_add);
    type_lines(GetParam().typed);
    ASSERT_TRUE(stopped_with(code_not_a_number, report_check::on_any_row));
    EXPECT_EQ(read_bol(), old);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NonIntegerAnswerAtAddition,
    testing::Values(bad_answer_case{"Year", {"Иов", "19x0"}},
                    bad_answer_case{"District", {"Иов", "1950", "3a"}},
                    bad_answer_case{"DistrictBeyond32Bits", {"Иов", "1950", "4294967296"}}),
    [](const testing::TestParamInfo<bad_answer_case>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
