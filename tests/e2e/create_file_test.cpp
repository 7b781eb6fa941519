// File creation (menu choice 1) end to end: the dialogue on the screen, the records it leaves in
// "bol", and the ways it stops.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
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

constexpr int choice_create = 1;
constexpr int choice_list = 2;

using namespace testing_support::exit_codes;

constexpr std::string_view count_question = "укажите количество больных";
constexpr std::string_view closing_prompt = "нажмите enter";

// One patient's four answers as typed, in the order they are asked.
struct answers {
    // Kept as text, since tests also type "$1F", or numbers too big for their field, such as
    // "70000".
    std::string name;
    std::string year;
    std::string district;
    std::string diagnosis;

    std::vector<std::string> in_order() const { return {name, year, district, diagnosis}; }
};

// The count question has this word too, so false means that the dialogue did not even begin.
bool asks_any_question(const screen_picture& shown) {
    return shown.contains("укажите");
}

// The whole creation screen while nothing has scrolled: the count question and answer, an empty
// row, each patient's questions with the answers under them and an empty row after, then one
// more empty row and the closing prompt on row 23.
screen_picture dialogue_screen(std::string_view count, const std::vector<answers>& patients) {
    screen_picture picture(80, 25);
    picture.put_text(1, 1, count_question, light_cyan);
    picture.put_text(1, 2, count, light_cyan);
    // Each patient takes nine rows, four pairs and the empty one: the first starts on row 4, the
    // second on 13. A third would start on 22 and run past row 25, so the picture serves for two
    // patients at most.
    int row = 4;
    for (std::size_t i = 0; i < patients.size(); ++i) {
        const std::vector<std::string> asked = questions_for(static_cast<int>(i) + 1);
        const std::vector<std::string> typed = patients[i].in_order();
        for (std::size_t k = 0; k < asked.size(); ++k) {
            picture.put_text(1, row, asked[k], light_cyan);
            picture.put_text(1, row + 1, typed[k], light_cyan);
            row += 2;
        }
        ++row;
    }
    put_closing_prompt(picture, closing_prompt);
    return picture;
}

class CreateFileTest : public program_test {
  protected:
    // At the menu: chooses file creation and waits for the count question.
    testing::AssertionResult open_creation() {
        choose(choice_create);
        // When this question shows, the old file has already been emptied, so a test may read
        // "bol" right after the wait.
        return session->wait_for_row(1, std::string(count_question));
    }

    // Creates a file of `patients` through the whole dialogue and waits for the closing prompt.
    testing::AssertionResult create(const std::vector<answers>& patients) {
        if (auto opened = open_creation(); !opened) {
            return opened;
        }
        // The count comes from the list itself; a test that needs another count, or a stop between
        // patients, types the dialogue by hand after open_creation().
        session->type_line(std::to_string(patients.size()));
        // Inside this loop `patient` is a set of answers and hides the function patient() that
        // builds a record.
        for (const answers& patient : patients) {
            type_lines(patient.in_order());
        }
        return wait_for_closing_prompt(closing_prompt);
    }
};

TEST_F(CreateFileTest, TwoPatientsAreStoredByteForByteOverALongerOldFile) {
    // 775 old bytes against the 310 of the two new records: a tail left behind would show in the
    // size.
    write_bol(std::string(5 * record_size, '\xAA'));
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(open_creation());
    EXPECT_EQ(read_bol(), "") << "\"bol\" is emptied before the first question is answered";
    session->type_line("2");
    type_lines({"Иов", "1950", "3", "грипп"});
    type_lines({"Седов", "2001", "12", "ОРЗ"});
    ASSERT_TRUE(wait_for_closing_prompt(closing_prompt));

    const std::string bol = read_bol();
    ASSERT_EQ(bol.size(), 310u);
    // The first record spelt out byte by byte; the second through the fixture builder.
    std::string first(record_size, '\0');
    // A text field is one length byte, then the text in code page 866, one byte a character, then
    // zeros up to the field's end. The name field starts at 0 with room for 100 characters, the
    // diagnosis at 101 with room for 50.
    first.replace(0, 4, "\x03\x88\xAE\xA2");            // 3, "Иов"
    first.replace(101, 6, "\x05\xA3\xE0\xA8\xAF\xAF");  // 5, "грипп"
    // The year takes two bytes, low byte first: 0x9E + 0x07 * 256 = 158 + 1792 = 1950. The
    // district is the single byte after it, the last of the 155.
    first.replace(152, 3, "\x9E\x07\x03");              // 1950, district 3
    EXPECT_EQ(bol.substr(0, record_size), first);
    EXPECT_EQ(bol[155], '\x05');
    EXPECT_EQ(bol.substr(record_size), patient("Седов", 2001, 12, "ОРЗ"));

    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_EQ(read_bol(), bol);
}

TEST_F(CreateFileTest, DialogueNumbersEveryQuestionAndEndsWithThePromptOnRow23) {
    // The dollar sign marks a hexadecimal number: "$1F" is 1 * 16 + 15 = 31. The screen must show
    // the answer as typed while the file gets 31.
    const std::vector<answers> patients = {{"Иванов Иван Иванович", "1950", "3", "грипп"},
                                           {"Петрова Анна", "-7", "$1F", "здорова"}};
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(create(patients));
    const screen_picture expected = dialogue_screen("2", patients);
    ASSERT_TRUE(shows(expected, "the creation dialogue for two patients"));
    EXPECT_EQ(read_bol(), patient("Иванов Иван Иванович", 1950, 3, "грипп") +
                              patient("Петрова Анна", -7, 31, "здорова"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
}

TEST_F(CreateFileTest, ThirdPatientsQuestionsReadWithTheNumber3AfterTheScreenScrolls) {
    const std::vector<answers> patients = {
        {"Иов", "1950", "3", "грипп"}, {"Седов", "1960", "4", "ОРЗ"}, {"Ким", "1970", "5", "рак"}};
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(open_creation());
    // Typed in parts rather than through create(), because the third patient's first question has
    // to be seen on row 22 before the answers scroll it away.
    session->type_line("3");
    type_lines(patients[0].in_order());
    type_lines(patients[1].in_order());
    // Before it scrolls, the third patient's first question stands on row 22.
    ASSERT_TRUE(session->wait_for_row(22, "укажите Ф.И.О.    3-го    больного"));
    EXPECT_EQ(session->cell(1, 22).foreground, light_cyan);
    type_lines(patients[2].in_order());
    ASSERT_TRUE(wait_for_closing_prompt(closing_prompt));

    // The screen has scrolled by six rows: the third patient fills rows 15 to 22, row 23 is the
    // empty row under it with the prompt.
    const std::vector<std::string> asked = questions_for(3);
    const std::vector<std::string> rows = {asked[0], "Ким", asked[1], "1970",
                                           asked[2], "5",   asked[3], "рак"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(session->row_text(15 + static_cast<int>(i)), rows[i]) << session->dump();
    }
    // 33 blanks and the 13 characters of the prompt end in column 46, which puts the cursor in
    // column 47.
    EXPECT_EQ(session->row_text(23), std::string(33, ' ') + "нажмите enter");
    EXPECT_EQ(session->row_text(24), "");
    // The inner parentheses keep the macro from taking the comma in the braces for one between its
    // own arguments.
    EXPECT_EQ(session->cursor(), (place{47, 23}));
    EXPECT_EQ(read_bol(), patient("Иов", 1950, 3, "грипп") + patient("Седов", 1960, 4, "ОРЗ") +
                              patient("Ким", 1970, 5, "рак"));
}

class CountBelowOne : public CreateFileTest, public testing::WithParamInterface<const char*> {};

TEST_P(CountBelowOne, EmptiesTheFileAndGoesStraightToTheClosingPrompt) {
    write_bol(patient("Иов", 1950, 3, "грипп"));
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(open_creation());
    session->type_line(GetParam());
    // The typed text itself must stand on row 2; without patients only the prompt on row 23
    // follows it.
    const screen_picture expected = dialogue_screen(GetParam(), {});
    ASSERT_TRUE(shows(expected, "no question after the count"));
    EXPECT_EQ(read_bol(), "");
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
}

// -65535 is negative as a 32-bit count although its low 16 bits are 1.
INSTANTIATE_TEST_SUITE_P(Counts, CountBelowOne, testing::Values("0", "-1", "-65535"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // GoogleTest does not take a minus sign in these names, so it is
                             // spelt out: "-65535" becomes "Minus65535".
                             const std::string typed = info.param;
                             return typed[0] == '-' ? "Minus" + typed.substr(1) : typed;
                         });

TEST_F(CreateFileTest, YearAndDistrictKeepTheirLowBitsAndAreListedSo) {
    ASSERT_TRUE(start_at_menu());
    // The year keeps 16 bits, 70000 - 65536 = 4464 or 0x1170. The district keeps 8 bits, read as
    // signed: 200 - 256 = -56 or 0xC8. Neither answer stops the program.
    ASSERT_TRUE(create({{"Иов", "70000", "200", "грипп"}}));
    const std::string bol = read_bol();
    ASSERT_EQ(bol.size(), static_cast<std::size_t>(record_size));
    EXPECT_EQ(bol.substr(152, 3), "\x70\x11\xC8");  // 4464 and -56
    EXPECT_EQ(bol, patient("Иов", 4464, -56, "грипп"));

    ASSERT_TRUE(back_to_menu());
    choose(choice_list);
    ASSERT_TRUE(wait_for_closing_prompt(closing_prompt));
    // The listing must show the stored values, not the typed ones: the year right-aligned in 11
    // columns, the district in 9.
    EXPECT_EQ(session->text_at(37, 2, 11), "       4464");
    EXPECT_EQ(session->text_at(52, 2, 9), "      -56");
}

TEST_F(CreateFileTest, LongNameAndDiagnosisAreCutToTheirFields) {
    const std::string name = repeated("Иванов-Петров ", 120);
    const std::string diagnosis = repeated("острый бронхит ", 70);
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(create({{name, "1950", "3", diagnosis}}));
    const std::string bol = read_bol();
    ASSERT_EQ(bol.size(), static_cast<std::size_t>(record_size));
    // The length byte gives the length after the cut, 0x64 = 100 and not the 120 typed; for the
    // diagnosis it is 0x32 = 50 instead of 70.
    EXPECT_EQ(bol[0], '\x64');
    EXPECT_EQ(bol.substr(1, 100), cp866(repeated("Иванов-Петров ", 100)));
    EXPECT_EQ(bol[101], '\x32');
    EXPECT_EQ(bol.substr(102, 50), cp866(repeated("острый бронхит ", 50)));
    // Year and district lie right behind the diagnosis, so text running over its field would show
    // here.
    EXPECT_EQ(bol.substr(152), "\x9E\x07\x03");
}

TEST_F(CreateFileTest, ThirteenPatientsAreAllStoredInTheirOrder) {
    constexpr int count = 13;
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(open_creation());
    session->type_line(std::to_string(count));
    std::string expected;
    for (int number = 1; number <= count; ++number) {
        // The number goes into all four answers, so a record out of place, or one with a
        // neighbour's field, differs from the expected one.
        const std::string name = "Пациент " + std::to_string(number);
        const std::string diagnosis = "диагноз " + std::to_string(number * 7);
        type_lines({name, std::to_string(1900 + number), std::to_string(number), diagnosis});
        expected += patient(name, static_cast<std::int16_t>(1900 + number),
                            static_cast<std::int8_t>(number), diagnosis);
        if (number == count) {
            ASSERT_TRUE(session->wait_for_text(question("укажите диагноз", count)));
        }
    }
    ASSERT_TRUE(wait_for_closing_prompt(closing_prompt));
    const std::string bol = read_bol();
    ASSERT_EQ(bol.size(), static_cast<std::size_t>(count * record_size));
    for (int i = 0; i < count; ++i) {
        // Compared record by record, so that a failure names the record instead of printing all
        // 2015 bytes.
        const auto at = static_cast<std::size_t>(i * record_size);
        EXPECT_EQ(bol.substr(at, record_size), expected.substr(at, record_size))
            << "record " << i + 1;
    }
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
}

TEST_F(CreateFileTest, RecreatingInTheSameRunLeavesNoEarlierTextBeyondTheLengths) {
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(
        create({{repeated("Константинопольский ", 90), "1950", "3", repeated("хронический ", 45)},
                {repeated("Александра ", 60), "1960", "4", repeated("острый ", 40)}}));
    ASSERT_TRUE(back_to_menu());
    // These short texts take the places of the long ones above, and the bytes behind them must be
    // zeros again. The empty diagnosis is the extreme case: length 0 where 40 characters stood
    // before.
    ASSERT_TRUE(create({{"Ян", "1970", "5", "ОРЗ"}, {"Ли", "1980", "6", ""}}));
    EXPECT_EQ(read_bol(), patient("Ян", 1970, 5, "ОРЗ") + patient("Ли", 1980, 6, ""));
}

struct bad_answer_case {
    const char* name;
    std::vector<std::string> typed;  // the count, then the answers in order
    int records_kept;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const bad_answer_case& row, std::ostream* out) {
    *out << row.name;
}

class NonIntegerAnswerAtCreation : public CreateFileTest,
                                   public testing::WithParamInterface<bad_answer_case> {};

const answers first_patient{"Иов", "1950", "3", "грипп"};
const answers second_patient{"Седов", "1960", "4", "ОРЗ"};

TEST_P(NonIntegerAnswerAtCreation, StopsWith106KeepingTheRecordsWrittenBeforeIt) {
    // Filler that must be gone afterwards, even in the cases where no new record is written.
    write_bol(std::string(7 * record_size, 'x'));
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(open_creation());
    type_lines(GetParam().typed);
    ASSERT_TRUE(stopped_with(code_not_a_number, report_check::on_any_row));
    const std::string kept[] = {patient("Иов", 1950, 3, "грипп"), patient("Седов", 1960, 4, "ОРЗ")};
    std::string expected;
    for (int i = 0; i < GetParam().records_kept; ++i) {
        expected += kept[i];
    }
    EXPECT_EQ(read_bol(), expected);
}

// A record is written once its patient's diagnosis is answered. A bad district for the first
// patient therefore leaves nothing, a bad year for the third leaves the first two records. Typing
// ends with the bad answer, as the program stops there.
INSTANTIATE_TEST_SUITE_P(
    Answers, NonIntegerAnswerAtCreation,
    testing::Values(bad_answer_case{"Count", {"2x"}, 0},
                    bad_answer_case{"DistrictOfTheFirstPatient", {"3", "Иов", "1950", "3a"}, 0},
                    bad_answer_case{"YearOfTheThirdPatient",
                                    {"3", "Иов", "1950", "3", "грипп", "Седов", "1960", "4", "ОРЗ",
                                     "Ким", "19x0"},
                                    2}),
    [](const testing::TestParamInfo<bad_answer_case>& info) { return info.param.name; });

TEST_F(CreateFileTest, DirectoryWithoutWriteRightStopsWith5BeforeAnyQuestion) {
    // 0555 lets the directory be read and entered, but no file be made in it. The program is
    // started as_nobody() because root is not held back by these rights.
    std::filesystem::permissions(directory.path(), static_cast<std::filesystem::perms>(0555));
    ASSERT_TRUE(start_at_menu(as_nobody()));
    choose(choice_create);
    ASSERT_TRUE(stopped_with(code_access_denied, report_check::on_any_row));
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    EXPECT_FALSE(asks_any_question(*session->last_alternate_screen()))
        << session->last_alternate_screen()->dump();
    EXPECT_FALSE(directory.exists("bol"));
}

TEST_F(CreateFileTest, ReadOnlyFileStopsWith5AndKeepsItsRecords) {
    const std::string old = patient("Иов", 1950, 3, "грипп");
    // Written before the write right is taken away. The program must then fail to open the file
    // before emptying it, so the old record survives.
    write_bol(old);
    ::chmod((directory / "bol").c_str(), 0444);
    ASSERT_TRUE(start_at_menu(as_nobody()));
    choose(choice_create);
    ASSERT_TRUE(stopped_with(code_access_denied, report_check::on_any_row));
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    EXPECT_FALSE(asks_any_question(*session->last_alternate_screen()));
    EXPECT_EQ(read_bol(), old);
}

TEST_F(CreateFileTest, FullDeviceStopsWith101WhenTheFirstRecordIsWritten) {
    // /dev/full can be opened like a file, but writing to it fails for want of space. The
    // questions are therefore asked as usual, and the error comes with the first record.
    std::filesystem::create_symlink("/dev/full", directory / "bol");
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(open_creation());
    session->type_line("2");
    type_lines({"Иов", "1950", "3", "грипп"});
    ASSERT_TRUE(stopped_with(code_write_incomplete, report_check::on_any_row));
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    const screen_picture& last = *session->last_alternate_screen();
    // The fourth question of the first patient stands on row 4 + 2 * 3 = 10, its answer on row 11.
    EXPECT_EQ(last.row_text(10), question("укажите диагноз", 1)) << last.dump();
    EXPECT_EQ(last.row_text(11), "грипп");
    EXPECT_FALSE(last.contains("2-го")) << "no question for the second patient";
    // The link must outlive the run: "bol" is opened in place, not replaced by a new file.
    EXPECT_TRUE(std::filesystem::is_symlink(directory / "bol"));
}

}  // namespace
}  // namespace e2e
