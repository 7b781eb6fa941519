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

namespace e2e {
namespace {

constexpr int choice_list = 2;
constexpr int choice_add = 5;

constexpr int exit_file_not_found = 2;
constexpr int exit_access_denied = 5;
constexpr int exit_not_an_integer = 106;

constexpr std::string_view closing_prompt = "нажмите ENTER";
constexpr place closing_prompt_place{34, 23};
const std::string menu_prompt_row = std::string(44, ' ') + " укажите цифру и нажмите  ENTER -";

// The patient typed in by most tests, and its record.
const std::vector<std::string> new_answers = {"Новиков Пётр", "1988", "7", "ангина"};
const std::string new_record = patient("Новиков Пётр", 1988, 7, "ангина");

std::string question(std::string_view text, int number) {
    return std::string(text) + "    " + std::to_string(number) + "-го    больного";
}

// `count` records told apart by their number in every field.
std::string numbered_records(int count) {
    std::string bol;
    for (int number = 1; number <= count; ++number) {
        bol +=
            patient("Пациент " + std::to_string(number), static_cast<std::int16_t>(1900 + number),
                    static_cast<std::int8_t>(number), "д" + std::to_string(number));
    }
    return bol;
}

// The addition screen at its closing prompt: four questions for patient `number`, each answer on
// the row under it, an empty row, and "нажмите ENTER" on row 23.
screen_picture addition_screen(int number, const std::vector<std::string>& typed) {
    const std::vector<std::string> asked = {
        question("укажите Ф.И.О.", number), question("укажите год рождения", number),
        question("укажите участок", number), question("укажите диагноз", number)};
    screen_picture picture(80, 25);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const int row = 1 + 2 * static_cast<int>(i);
        picture.put_text(1, row, asked[i], light_cyan);
        picture.put_text(1, row + 1, typed[i], light_cyan);
    }
    picture.put_text(closing_prompt_place.column, closing_prompt_place.row, closing_prompt,
                     light_cyan);
    picture.set_cursor({closing_prompt_place.column + 13, closing_prompt_place.row});
    return picture;
}

testing::AssertionResult report_shown(const screen_picture& shown, int code) {
    for (int row = 1; row <= shown.rows(); ++row) {
        if (is_report(shown.row_text(row), code)) {
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure() << "no report for code " << code << "\n" << shown.dump();
}

class AddRecordTest : public program_test {
  protected:
    void type_answers(const std::vector<std::string>& typed) {
        for (const std::string& line : typed) {
            session->type_line(line);
        }
    }

    // At the menu: adds the patient `typed` and waits for the closing prompt.
    testing::AssertionResult add(const std::vector<std::string>& typed) {
        choose(choice_add);
        type_answers(typed);
        return wait_for_closing_prompt(closing_prompt);
    }

    testing::AssertionResult shows(const screen_picture& expected, std::string_view what) {
        return session->wait_for_check([&] { return same_screen(session->screen(), expected); },
                                       what);
    }

    // Presses Enter at the closing prompt and waits for the menu alone on a cleared screen.
    testing::AssertionResult menu_after_enter() {
        session->press_enter();
        return session->wait_for_check(
            [&]() -> testing::AssertionResult {
                if (session->row_text(18) != menu_prompt_row || session->row_text(23) != "") {
                    return testing::AssertionFailure() << "the menu alone is not shown yet";
                }
                return testing::AssertionSuccess();
            },
            "the menu on a cleared screen");
    }

    testing::AssertionResult stopped_with(int code) {
        const exit_status status = session->wait_for_exit();
        if (status != exit_status::exited_with(code)) {
            return testing::AssertionFailure() << "ended with " << status << ", not " << code;
        }
        if (auto report = report_shown(session->screen(), code); !report) {
            return report;
        }
        return terminal_restored(*session);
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
    const std::string old = numbered_records(3);
    write_bol(old);
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(add(new_answers));
    ASSERT_TRUE(shows(addition_screen(4, new_answers), "the four questions for patient 4"));
    const std::string bol = read_bol();
    ASSERT_EQ(bol.size(), 620u);
    EXPECT_EQ(bol.substr(0, 465), old);
    EXPECT_EQ(bol.substr(465), new_record);

    ASSERT_TRUE(menu_after_enter());
    choose(choice_list);
    ASSERT_TRUE(wait_for_closing_prompt("нажмите enter"));
    EXPECT_EQ(session->row_text(8),
              std::string(20, ' ') + "Новиков Пётр" + "    " + std::string(7, ' ') + "1988" +
                  "    " + std::string(8, ' ') + "7" + "    " + std::string(6, ' ') + "ангина");
    EXPECT_EQ(session->cell(21, 8).foreground, yellow);
    EXPECT_EQ(session->row_text(10), "") << "no row after the new record";
    ASSERT_TRUE(menu_after_enter());
    ASSERT_TRUE(leave());
    EXPECT_EQ(read_bol(), bol);
}

class AdditionBehind : public AddRecordTest, public testing::WithParamInterface<int> {};

TEST_P(AdditionBehind, AsksForTheNextNumberAndAppendsOneRecord) {
    const int records_before = GetParam();
    const std::string old = numbered_records(records_before);
    write_bol(old);
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(add(new_answers));
    ASSERT_TRUE(shows(addition_screen(records_before + 1, new_answers), "the addition dialogue"));
    EXPECT_EQ(read_bol(), old + new_record);
    ASSERT_TRUE(menu_after_enter());
    ASSERT_TRUE(leave());
}

// 11 and more go past what was once a fixed table of 11 slots.
INSTANTIATE_TEST_SUITE_P(Records, AdditionBehind, testing::Values(0, 1, 11, 12, 40),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Records";
                         });

TEST_F(AddRecordTest, TwoAdditionsInOneRunFollowEachOther) {
    write_bol(numbered_records(2));
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(add(new_answers));
    ASSERT_TRUE(menu_after_enter());
    const std::vector<std::string> second = {"Ли", "-1", "-1", ""};
    ASSERT_TRUE(add(second));
    ASSERT_TRUE(shows(addition_screen(4, second), "the questions for patient 4"));
    EXPECT_EQ(read_bol(), numbered_records(2) + new_record + patient("Ли", -1, -1, ""));
}

TEST_F(AddRecordTest, AddedRecordCarriesNoTextOfTheRecordItsSlotHeldBefore) {
    // The listing loads four long records; the file is then cut back to three outside the
    // program, so the addition fills the slot that held record 4.
    std::string long_fourth =
        numbered_records(3) + patient(std::string(100, 'W'), 1950, 3, std::string(50, 'Z'));
    write_bol(long_fourth);
    ASSERT_TRUE(start_at_menu());
    choose(choice_list);
    ASSERT_TRUE(wait_for_closing_prompt("нажмите enter"));
    ASSERT_TRUE(menu_after_enter());
    write_bol(numbered_records(3));
    ASSERT_TRUE(add({"Ян", "1970", "5", "ОРЗ"}));
    EXPECT_EQ(read_bol(), numbered_records(3) + patient("Ян", 1970, 5, "ОРЗ"));
}

TEST_F(AddRecordTest, PartialLastRecordIsOverwrittenByTheNewRecord) {
    for (const std::size_t partial : {std::size_t{40}, std::size_t{154}}) {
        SCOPED_TRACE(std::to_string(partial) + " bytes behind three records");
        const std::string old = numbered_records(3);
        write_bol(old + std::string(partial, '\xEE'));
        ASSERT_TRUE(start_at_menu());
        ASSERT_TRUE(add(new_answers));
        ASSERT_TRUE(shows(addition_screen(4, new_answers), "the questions for patient 4"));
        // The record goes to byte 465, over the partial bytes: none of them is left.
        EXPECT_EQ(read_bol(), old + new_record);
        ASSERT_TRUE(menu_after_enter());
        ASSERT_TRUE(leave());
    }
}

TEST_F(AddRecordTest, MissingFileStopsWith2BeforeAnyQuestion) {
    ASSERT_TRUE(start_at_menu());
    choose(choice_add);
    ASSERT_TRUE(stopped_with(exit_file_not_found));
    EXPECT_TRUE(asked_nothing());
    EXPECT_FALSE(directory.exists("bol"));
}

TEST_F(AddRecordTest, FileThatMayNotBeWrittenStopsWith5BeforeAnyQuestion) {
    const std::string old = numbered_records(2);
    write_bol(old);
    ::chmod((directory / "bol").c_str(), 0444);
    launch_options options = in_directory();
    options.run_as = nobody;
    ASSERT_TRUE(start_at_menu(options));
    choose(choice_add);
    ASSERT_TRUE(stopped_with(exit_access_denied));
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
    const std::string old = numbered_records(3) + std::string(20, '\x01');
    write_bol(old);
    ASSERT_TRUE(start_at_menu());
    choose(choice_add);
    type_answers(GetParam().typed);
    ASSERT_TRUE(stopped_with(exit_not_an_integer));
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
