// Record editing end to end: the dialogue on the screen, the one field it changes in "bol", and
// the ways it stops without changing anything.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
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

constexpr int edit_choice = 3;
using namespace testing_support::exit_codes;

constexpr std::string_view number_question = "какой номер хотите изменить?";
constexpr std::string_view field_question = "Что хотите изменить?";

// The rows the field menu takes, at column 45, and the row the field is typed on.
constexpr int field_menu_column = 45;
// The field menu fills rows 7, 9, 11 and 13, so the answer row directly below it is 14. The
// question for the new value and the value itself take the next two rows.
constexpr int field_answer_row = 14;
constexpr int value_question_row = 15;
constexpr int value_answer_row = 16;

// The cases below repeat these names, years, districts and diagnoses in their expected records, so
// a change here has to be made there as well. The list is built on the first call and shared by
// reference afterwards.
const std::vector<listed_record>& three_records() {
    static const std::vector<listed_record> records{
        {"Петров Пётр Петрович", 1950, 3, "грипп"},
        {"Иванова Анна Сергеевна", 1987, 12, "ангина"},
        {"Сидоров Олег", 2001, -1, "бронхит"},
    };
    return records;
}

// `utf8` from (column, row) on, carried on to the following rows past column 80.
void put_wrapped(screen_picture& picture, int column, int row, std::string_view utf8,
                 int foreground) {
    // Each pass of the loop draws one screen row. A 120-character value starting in column 1 puts
    // 80 characters on the first row and 40 on the next. An empty value draws nothing.
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::size_t end = at;
        // `room` counts characters, while `end` counts bytes. From column 1 there is room for 80
        // characters, however many bytes they take in UTF-8.
        for (int room = 80 - column + 1; room > 0 && end < utf8.size(); --room) {
            ++end;
            // Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them keeps a
            // two-byte Cyrillic letter whole, so that a row never ends in the middle of one.
            while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
                ++end;
            }
        }
        picture.put_text(column, row, utf8.substr(at, end - at), foreground);
        at = end;
        column = 1;
        ++row;
    }
}

// The listing with the record number question under it and an empty row between them.
screen_picture number_question_screen(const std::vector<listed_record>& records) {
    return listing_with_question(records, number_question);
}

// The picture starts empty, so it holds nothing of the listing that stood on the screen before.
// The cursor is set to where the field number will be typed.
screen_picture field_menu_screen() {
    screen_picture picture(80, 25);
    picture.put_text(1, 1, field_question, light_cyan);
    const char* const lines[] = {"1 - Ф.И.О.", "2 - дату рождения", "3 - участок", "4 - диагноз"};
    int row = 7;
    for (const char* line : lines) {
        picture.put_text(field_menu_column, row, line, yellow);
        // One empty row separates the lines: they stand on rows 7, 9, 11 and 13.
        row += 2;
    }
    picture.set_cursor({1, field_answer_row});
    return picture;
}

// Builds on the field menu, which stays visible while the new value is asked for. `field_typed` is
// the answer exactly as it was typed, so "65537" is expected on the screen in full even though it
// selects field 1.
screen_picture value_question_screen(std::string_view field_typed, std::string_view question) {
    screen_picture picture = field_menu_screen();
    picture.put_text(1, field_answer_row, field_typed, light_cyan);
    picture.put_text(1, value_question_row, question, light_cyan);
    picture.set_cursor({1, value_answer_row});
    return picture;
}

// Offsets of the bytes that differ, and a length change as the offset where the shorter ends.
std::vector<std::size_t> differing_offsets(std::string_view before, std::string_view after) {
    // An empty result means the two strings are identical. For "abc" and "abXde" it is {2, 3}:
    // offset 2 differs, and 3 is where the shorter one ends. A failed comparison thus prints
    // offsets instead of whole binary records.
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < std::min(before.size(), after.size()); ++at) {
        if (before[at] != after[at]) {
            offsets.push_back(at);
        }
    }
    if (before.size() != after.size()) {
        offsets.push_back(std::min(before.size(), after.size()));
    }
    return offsets;
}

// The steps follow the dialogue and must be called in its order: at_number_question(),
// name_record(), choose_field(), after which the test types the new value itself. Each step waits
// for the screen its answer leads to, so the next answer is not typed before its question is
// there.
class EditRecordTest : public program_test {
  protected:
    // Starts on the three-record file and gets to the record number question.
    testing::AssertionResult at_number_question() {
        write_bol(file_of(three_records()));
        // A failure to reach the menu is handed back as it is, so the test reports that and not a
        // missing listing later on.
        if (auto menu = start_at_menu(); !menu) {
            return menu;
        }
        choose(edit_choice);
        return shows(number_question_screen(three_records()),
                     "the listing and the record number question");
    }

    // The field menu is expected for any integer, even one that names no record, because the
    // program looks for the record only after the field is chosen. The expected screen has no line
    // naming the patient, so this step does not suit a record that has scrolled out of the
    // listing.
    testing::AssertionResult name_record(std::string_view typed) {
        session->type_line(typed);
        return shows(field_menu_screen(), "the field menu on a cleared screen");
    }

    // Only for fields that lead to a question. An answer outside the menu goes straight to the
    // closing prompt, and a missing record stops the program before the question.
    testing::AssertionResult choose_field(std::string_view typed, std::string_view question) {
        session->type_line(typed);
        return shows(value_question_screen(typed, question), "the question for the new value");
    }
};

// ---- the dialogue and the field it changes ----

struct field_case {
    const char* title;
    // Counted from 1. It is both typed as an answer and used to find the record in the expected
    // file, so it must name one of the three records.
    int number;
    // Kept as text because it is typed and then looked for on the screen unchanged, as with
    // "65537".
    const char* field;
    const char* question;
    std::string value;  // typed, UTF-8
    // The edited record: every other record and every other byte stays as it was.
    std::string expected_record;
    // GoogleTest finds this through argument-dependent lookup and prints the title in place of the
    // raw bytes of the case.
    friend void PrintTo(const field_case& row, std::ostream* out) { *out << row.title; }
};

std::string long_name() {
    std::string name;
    // Six characters repeated 20 times. The first 100 are 16 whole repeats, 96 characters, and
    // then "Ёж-i", so the cut falls inside a repeat. The full 120 also make the typed text wrap on
    // the screen.
    for (int i = 0; i < 20; ++i) {
        name += "Ёж-ik ";
    }
    return name;  // 120 characters
}

std::string long_diagnosis() {
    std::string diagnosis;
    // Five characters repeated 12 times. The 50 that are kept are exactly ten repeats.
    for (int i = 0; i < 12; ++i) {
        diagnosis += "ОРВИ,";
    }
    return diagnosis;  // 60 characters
}

// Numbers are cut to the width of their field. District 300 is 0x12C and keeps 0x2C, which is 44;
// year 67520 less 65536 is 1984; field 65537 less 65536 is 1, the name. A leading "$" marks
// hexadecimal, so $7D0 is 2000.
std::vector<field_case> field_cases() {
    // The limits of 100 and 50 count CP866 bytes, one for each character. The long values are
    // therefore converted first and cut afterwards; cutting the UTF-8 text would keep fewer
    // letters.
    return {
        {"DistrictKeepsItsLowEightBits", 3, "3", "укажите участок", "300",
         patient("Сидоров Олег", 2001, 44, "бронхит")},
        {"DistrictMinusOneIsByteFF", 2, "3", "укажите участок", "-1",
         patient("Иванова Анна Сергеевна", 1987, -1, "ангина")},
        {"YearKeepsItsLowSixteenBits", 2, "2", "укажите год рождения", "67520",
         patient("Иванова Анна Сергеевна", 1984, 12, "ангина")},
        {"YearInHexadecimal", 3, "2", "укажите год рождения", "$7D0",
         patient("Сидоров Олег", 2000, -1, "бронхит")},
        {"ShorterNameZeroesTheRestOfTheField", 1, "1", "укажите Ф.И.О.", "Ким",
         patient("Ким", 1950, 3, "грипп")},
        {"NameLongerThanAHundredIsCut", 3, "1", "укажите Ф.И.О.", long_name(),
         record_bytes(cp866(long_name()).substr(0, 100), 2001, -1, cp866("бронхит"))},
        {"FieldAnswerKeepsItsLowSixteenBits", 2, "65537", "укажите Ф.И.О.", "Зайцева Мария",
         patient("Зайцева Мария", 1987, 12, "ангина")},
        {"EmptyDiagnosisLineGivesLengthZero", 2, "4", "укажите диагноз", "",
         patient("Иванова Анна Сергеевна", 1987, 12, "")},
        {"DiagnosisLongerThanFiftyIsCut", 2, "4", "укажите диагноз", long_diagnosis(),
         record_bytes(cp866("Иванова Анна Сергеевна"), 1987, 12,
                      cp866(long_diagnosis()).substr(0, 50))},
        {"DiagnosisOfTheLastRecord", 3, "4", "укажите диагноз", "ОРВИ",
         patient("Сидоров Олег", 2001, -1, "ОРВИ")},
    };
}

class EditedField : public EditRecordTest, public testing::WithParamInterface<field_case> {};

// Checks the screen at every step and then the whole file, so a write that touches a neighbouring
// record or another field fails as surely as a wrong value.
TEST_P(EditedField, ChangesOnlyThatFieldOfThatRecord) {
    const field_case& row = GetParam();
    ASSERT_TRUE(at_number_question());
    ASSERT_TRUE(name_record(std::to_string(row.number)));
    ASSERT_TRUE(choose_field(row.field, row.question));

    session->type_line(row.value);
    screen_picture closing = value_question_screen(row.field, row.question);
    // The screen shows the value as typed, before any cutting: all 120 characters of the long name
    // are expected here although the file keeps 100.
    put_wrapped(closing, 1, value_answer_row, row.value, light_cyan);
    put_closing_prompt(closing);
    ASSERT_TRUE(shows(closing, "the closing prompt under the typed value"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());

    std::string expected = file_of(three_records());
    // Record numbers start at 1 and offsets at 0, so record 3 begins at 2 * record_size. Replacing
    // one whole record leaves all the others as they were written.
    expected.replace(static_cast<std::size_t>(row.number - 1) * record_size, record_size,
                     row.expected_record);
    const std::string edited = read_bol();
    EXPECT_EQ(edited.size(), expected.size());
    EXPECT_EQ(differing_offsets(expected, edited), std::vector<std::size_t>{});
}

INSTANTIATE_TEST_SUITE_P(Fields, EditedField, testing::ValuesIn(field_cases()),
                         [](const testing::TestParamInfo<field_case>& info) {
                             return std::string(info.param.title);
                         });

// Offsets count from 0. A length byte with 100 name bytes and a length byte with 50 diagnosis
// bytes fill 0 to 151, the year takes 152 and 153, and the district is at 154.
TEST_F(EditRecordTest, DistrictOfTheFirstRecordChangesByte154Only) {
    ASSERT_TRUE(at_number_question());
    ASSERT_TRUE(name_record("1"));
    ASSERT_TRUE(choose_field("3", "укажите участок"));
    session->type_line("7");
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    const std::string before = file_of(three_records());
    const std::string after = read_bol();
    // Comparing with the complete list also proves that no other byte moved. The new district has
    // to differ from the old 3, or the list would be empty.
    EXPECT_EQ(differing_offsets(before, after), std::vector<std::size_t>{154});
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[154], '\x07');
}

TEST_F(EditRecordTest, YearChangesBytes152And153OfThatRecordOnly) {
    ASSERT_TRUE(at_number_question());
    ASSERT_TRUE(name_record("2"));
    ASSERT_TRUE(choose_field("2", "укажите год рождения"));
    session->type_line("2100");  // 0x0834 after 1987, 0x07C3: both bytes change
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    // The second record starts at record_size, hence the shift. The list names both year bytes, so
    // the typed year must change both: 1988, 0x07C4, would alter only the low one and fail here.
    const std::vector<std::size_t> year_bytes{record_size + 152, record_size + 153};
    EXPECT_EQ(differing_offsets(file_of(three_records()), read_bol()), year_bytes);
}

// ---- answers that change nothing ----

struct unchanged_case {
    // Both answers are text, since they are typed as they stand and also serve to build the test
    // names.
    const char* number;
    const char* field;
    friend void PrintTo(const unchanged_case& row, std::ostream* out) {
        *out << "record " << row.number << ", field " << row.field;
    }
};

class FieldOutsideTheMenu : public EditRecordTest,
                            public testing::WithParamInterface<unchanged_case> {};

// A field outside 1 to 4 ends the dialogue normally, even when the record number names nothing,
// because no record is read for it.
TEST_P(FieldOutsideTheMenu, LeavesTheFileUnchangedAndEndsWithTheClosingPrompt) {
    const unchanged_case& row = GetParam();
    ASSERT_TRUE(at_number_question());
    ASSERT_TRUE(name_record(row.number));
    session->type_line(row.field);
    // Only the typed field and the closing prompt are added to the menu, so row 15 must stay
    // without a question.
    screen_picture closing = field_menu_screen();
    closing.put_text(1, field_answer_row, row.field, light_cyan);
    put_closing_prompt(closing);
    ASSERT_TRUE(shows(closing, "the closing prompt with no question asked"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_EQ(read_bol(), file_of(three_records()));
}

// 65536 keeps 0 in its low 16 bits; 4 names no record of the three, but nothing is read.
INSTANTIATE_TEST_SUITE_P(Answers, FieldOutsideTheMenu,
                         testing::Values(unchanged_case{"2", "5"}, unchanged_case{"2", "0"},
                                         unchanged_case{"1", "-3"}, unchanged_case{"3", "65536"},
                                         unchanged_case{"4", "5"}, unchanged_case{"0", "5"},
                                         unchanged_case{"-1", "0"},
                                         unchanged_case{"2147483647", "6"}),
                         [](const testing::TestParamInfo<unchanged_case>& info) {
                             // GoogleTest does not accept a minus sign in a test name, so answers
                             // such as "-3" go through readable() first.
                             return "Record" + readable(info.param.number) + "Field" +
                                    readable(info.param.field);
                         });

// ---- stops ----

class RecordThatIsNotThere : public EditRecordTest,
                             public testing::WithParamInterface<unchanged_case> {};

// The field is valid here, so the program does go looking for the record. It still shows the field
// menu first, which is why name_record() succeeds for a number that is not there.
TEST_P(RecordThatIsNotThere, StopsWithCode100BeforeAskingAndLeavesTheFileUnchanged) {
    const unchanged_case& row = GetParam();
    ASSERT_TRUE(at_number_question());
    ASSERT_TRUE(name_record(row.number));
    session->type_line(row.field);
    ASSERT_TRUE(stopped_with(100, report_check::alone_on_screen));
    // The screen is an optional value. This must be an ASSERT, because the next check dereferences
    // it.
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    EXPECT_EQ(session->last_alternate_screen()->row_text(value_question_row), "")
        << "no question for a record that is not there";
    EXPECT_EQ(read_bol(), file_of(three_records()));
}

// The numbers lie on both sides of 1 to 3 and reach both ends of the 32-bit range, where a byte
// offset computed in 32 bits would overflow. Field 65537 counts as field 1, so it belongs here and
// not among the answers outside the menu.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RecordThatIsNotThere,
    testing::Values(unchanged_case{"4", "1"}, unchanged_case{"4", "4"}, unchanged_case{"1000", "2"},
                    unchanged_case{"0", "1"}, unchanged_case{"0", "2"}, unchanged_case{"-1", "3"},
                    unchanged_case{"-1", "4"}, unchanged_case{"2147483647", "3"},
                    unchanged_case{"-2147483648", "1"}, unchanged_case{"5", "65537"}),
    [](const testing::TestParamInfo<unchanged_case>& info) {
        return "Record" + readable(info.param.number) + "Field" + readable(info.param.field);
    });

struct non_number_case {
    const char* title;
    // The answers are in dialogue order, so their count decides which question gets the bad one:
    // one answer for the record number, two for the field, three for the new value.
    std::vector<std::string> answers;  // the last one is not an integer
    friend void PrintTo(const non_number_case& row, std::ostream* out) { *out << row.title; }
};

class NonIntegerAnswer : public EditRecordTest,
                         public testing::WithParamInterface<non_number_case> {};

TEST_P(NonIntegerAnswer, StopsWithCode106AndLeavesTheFileUnchanged) {
    ASSERT_TRUE(at_number_question());
    type_lines(GetParam().answers);
    ASSERT_TRUE(stopped_with(106, report_check::alone_on_screen));
    EXPECT_EQ(read_bol(), file_of(three_records()));
}

// 2147483648 is one more than a signed 32-bit integer can hold and is refused like a word, whereas
// 2147483647 is accepted as a record number elsewhere in these tests. "3a" and "1950.0" show that
// a valid beginning is not enough.
INSTANTIATE_TEST_SUITE_P(Answers, NonIntegerAnswer,
                         testing::Values(non_number_case{"RecordNumber", {"два"}},
                                         non_number_case{"RecordNumberTooLarge", {"2147483648"}},
                                         non_number_case{"Field", {"2", "3a"}},
                                         non_number_case{"Year", {"2", "2", "19x0"}},
                                         non_number_case{"YearWithAPoint", {"1", "2", "1950.0"}},
                                         non_number_case{"District", {"3", "3", "седьмой"}}),
                         [](const testing::TestParamInfo<non_number_case>& info) {
                             return std::string(info.param.title);
                         });

TEST_F(EditRecordTest, CtrlCAtTheRecordNumberQuestionEndsWith255AndLeavesTheFileUnchanged) {
    ASSERT_TRUE(at_number_question());
    // The expected picture leaves its cursor where the answer is typed, so the position follows
    // the length of the listing and need not be written out here.
    const place answer = number_question_screen(three_records()).cursor();
    session->type("2");
    // Waiting for the echoed digit fixes the order: "^C" is then expected directly behind it, as
    // "2^C".
    ASSERT_TRUE(session->wait_for_text_at(answer.column, answer.row, "2"));
    session->press_ctrl('C');
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    EXPECT_EQ(session->last_alternate_screen()->text_at(answer.column, answer.row, 3), "2^C");
    EXPECT_TRUE(terminal_restored(*session));
    EXPECT_EQ(read_bol(), file_of(three_records()));
}

// The menu opens without a file; the stop comes once editing is chosen. The last check makes sure
// that the attempt to open "bol" did not create an empty one.
TEST_F(EditRecordTest, MissingFileStopsWithCode2) {
    ASSERT_TRUE(start_at_menu());
    choose(edit_choice);
    ASSERT_TRUE(stopped_with(2, report_check::alone_on_screen));
    EXPECT_FALSE(directory.exists("bol"));
}

TEST_F(EditRecordTest, FileThatMayNotBeWrittenStopsWithCode5AndStaysUnchanged) {
    write_bol(file_of(three_records()));
    ASSERT_EQ(::chmod((directory / "bol").c_str(), 0444), 0);
    // Root is not held back by permission bits, so the program has to run as another user. Mode
    // 0444 still lets that user read, which leaves writing as the only thing refused.
    ASSERT_TRUE(start_at_menu(as_nobody()));
    choose(edit_choice);
    // No answer has been typed yet: the stop comes on choosing the edit, not after the operator
    // has gone through the dialogue.
    ASSERT_TRUE(stopped_with(5, report_check::alone_on_screen));
    EXPECT_EQ(read_bol(), file_of(three_records()));
}

// ---- larger and damaged files ----

TEST_F(EditRecordTest, RecordBeyondTheEleventhIsEditedInPlace) {
    // at_number_question() writes and expects the three-record file, so this test goes through the
    // opening steps itself.
    const std::string before = file_of(numbered_records(20));
    write_bol(before);
    ASSERT_TRUE(start_at_menu());
    choose(edit_choice);
    ASSERT_TRUE(session->wait_for_text(number_question));
    // Typed directly and not through name_record(), whose expected screen lacks the line with the
    // patient's name.
    session->type_line("15");
    // The field screen names the patient, whom the screen no longer shows.
    screen_picture field_menu = field_menu_screen();
    field_menu.put_text(1, 3, "запись 15: Больной 15", light_cyan);
    ASSERT_TRUE(shows(field_menu, "the field menu naming record 15"));
    session->type_line("1");
    screen_picture question = value_question_screen("1", "укажите Ф.И.О.");
    // The line naming the patient stays in place while the new value is asked for, and it still
    // shows the old name.
    question.put_text(1, 3, "запись 15: Больной 15", light_cyan);
    ASSERT_TRUE(shows(question, "the question for the new name"));
    session->type_line("Новикова Ольга");
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());

    std::string expected = before;
    // Record 15 starts at 14 * record_size. Only its name is new; the year 1915, district 15 and
    // diagnosis are those it had before.
    expected.replace(14 * record_size, record_size,
                     patient("Новикова Ольга", 1915, 15, "диагноз 15"));
    EXPECT_EQ(differing_offsets(expected, read_bol()), std::vector<std::size_t>{});
}

TEST_F(EditRecordTest, DamagedNameLengthIsKeptWhenTheDistrictChanges) {
    std::string damaged = record_bytes(std::string(100, 'M'), 1960, 5, cp866("грипп"));
    // Byte 0 is the length of the name. 255 claims more than the 100 bytes the field has, and the
    // edit must write it back as it was and not reduce it to 100.
    damaged[0] = static_cast<char>(255);
    const std::string before = three_records()[0].bytes() + damaged + three_records()[2].bytes();
    write_bol(before);
    ASSERT_TRUE(start_at_menu());
    choose(edit_choice);
    // Only the question is waited for, because the damaged name makes the listing differ from the
    // one at_number_question() expects.
    ASSERT_TRUE(session->wait_for_text(number_question));
    ASSERT_TRUE(name_record("2"));
    ASSERT_TRUE(choose_field("3", "укажите участок"));
    session->type_line("9");
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());

    const std::string after = read_bol();
    // A single differing offset shows that the damaged length byte, the name and the neighbouring
    // records all survived the change of district.
    EXPECT_EQ(differing_offsets(before, after), std::vector<std::size_t>{record_size + 154});
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[record_size + 154], '\x09');
}

}  // namespace
}  // namespace e2e
