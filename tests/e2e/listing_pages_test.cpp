// A register longer than the screen end to end: the page and its numbers line, the keys that
// move it while a line is typed, finding a patient, and the deletions and edits by the numbers
// the operator saw.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/listing_screens.hpp"
#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"

namespace e2e {
namespace {

// Menu numbers that open_listing passes to choose(); the edit and delete ones lead to a number
// question, the list one to the closing prompt.
constexpr int list_choice = 2;
constexpr int edit_choice = 3;
constexpr int delete_choice = 4;

// Raw terminal sequences sent through session->type. A hex escape in C++ swallows every hex digit
// after it, so these literals are right only because '[' and 'O' are not hex digits; a sequence
// with a digit or a letter A to F straight after \x1B would have to be split.
constexpr std::string_view page_up = "\x1B[5~";
constexpr std::string_view page_down = "\x1B[6~";
constexpr std::string_view up = "\x1BOA";
constexpr std::string_view down = "\x1BOB";
constexpr std::string_view home = "\x1BOH";
constexpr std::string_view end = "\x1BOF";
constexpr std::string_view find_key = "\x1BOR";

// Texts must match the screen character for character: at_question also derives the answer's
// column from their length.
constexpr std::string_view delete_question = "какой номер удалить?";
constexpr std::string_view edit_question = "какой номер хотите изменить?";
constexpr std::string_view changed_elsewhere = "файл bol изменён другим рабочим местом, повторите";

// "записи N-M из T" and the keys, as row 25 shows them.
std::string numbers_line(int first, int last, int count) {
    // numbers_line(29'990, 30'000, 30'000) starts "записи 29990-30000 из 30000", then two blanks
    // and the keys. Tests wait for this line on row 25 to know that a page move has been painted.
    return "записи " + std::to_string(first) + "-" + std::to_string(last) + " из " +
           std::to_string(count) + "  PgUp PgDn ↑ ↓ Home End, F3 - найти";
}

// Built once on first use and shared by the tests in this process. It is const, so a test that
// needs other contents works on a copy.
const std::vector<listed_record>& big_register() {
    static const std::vector<listed_record> records = numbered_records(30'000);
    return records;
}

// The register's bytes as they go to disk, cached like big_register(). Tests that expect a changed
// file copy this string first and edit the copy.
const std::string& big_file() {
    static const std::string bytes = file_of(big_register());
    return bytes;
}

// Records first .. first + 10 (from 1) of `records`.
std::vector<listed_record> page_of(const std::vector<listed_record>& records, int first) {
    // With first = 2 this takes indexes 1 to 11, records 2 to 12. It needs 1 <= first and first +
    // 10 <= records.size(), else the iterators leave the vector; for 30000 records the last valid
    // page starts at 29990.
    return {records.begin() + (first - 1), records.begin() + (first + 10)};
}

// The page from record `first` with the numbers line under it; rows 23 and 24 as `under` has
// them (the closing prompt or a question), the cursor too.
screen_picture page_screen(const std::vector<listed_record>& records, int first,
                           const screen_picture& under) {
    // Starts from the picture of an eleven-record listing, so a page in the middle of a long
    // register must look exactly like a short listing of its own, apart from rows 23 to 25 and the
    // cursor.
    screen_picture picture = listing_at_closing_prompt(page_of(records, first));
    // Copies blanks as well as text. That wipes the closing prompt already in the picture when
    // `under` holds a number question instead.
    for (int row = 23; row <= 24; ++row) {
        for (int column = 1; column <= 80; ++column) {
            picture.cell_to_fill(column, row) = under.cell(column, row);
        }
    }
    // The total comes from the whole register, not from the eleven records on the page.
    picture.put_text(1, 25, numbers_line(first, first + 10, static_cast<int>(records.size())),
                     light_cyan);
    // The cursor is not part of the cells copied above, so it has to be carried over separately.
    picture.set_cursor(under.cursor());
    return picture;
}

// The closing prompt with `typed` behind it.
screen_picture at_closing_prompt(std::string_view typed) {
    // The answer starts in column 47, so with "abc" typed the cursor stands in column 50. The
    // width goes through characters_in because a Cyrillic letter takes more than one byte in
    // UTF-8.
    screen_picture under(80, 25);
    put_closing_prompt(under);
    under.put_text(47, 23, typed, light_cyan);
    under.set_cursor({47 + static_cast<int>(characters_in(typed)), 23});
    return under;
}

// A number question on row 23 with `typed` behind it.
screen_picture at_question(std::string_view question, std::string_view typed) {
    screen_picture under(80, 25);
    // One blank column separates question and answer. The deletion question has 20 characters, so
    // the answer starts in column 22 and "299" leaves the cursor in column 25.
    const int column = static_cast<int>(characters_in(question)) + 2;
    under.put_text(1, 23, question, light_cyan);
    under.put_text(column, 23, typed, light_cyan);
    under.set_cursor({column + static_cast<int>(characters_in(typed)), 23});
    return under;
}

// A record's listing row as row_text gives it, its trailing blanks removed.
std::string row_shown(const listed_record& record) {
    std::string row = listing_row(record);
    // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased and the result is an empty string.
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

// Expected file after deleting record `number`, counted from 1: for 15 it cuts record_size bytes
// at offset 14 * record_size and the later records move up by one. A number below 1 has no valid
// offset.
std::string file_without(const std::string& bytes, int number) {
    std::string left = bytes;
    left.erase(static_cast<std::size_t>(number - 1) * record_size, record_size);
    return left;
}

// Shared start for the listing tests: the register is written first, then the program is brought
// to its menu and the choice is made.
class ListingPagesTest : public program_test {
  protected:
    // Waits for the cursor, which a paint places after the cells.
    testing::AssertionResult cursor_at(place at) {
        return session->wait_until([&] { return session->cursor() == at; }, "the cursor");
    }

    // Hands back the menu's own failure so that ASSERT_TRUE prints it. Success says nothing about
    // the listing being painted, so each test next waits for its first page or its numbers line.
    testing::AssertionResult open_listing(std::string_view bytes, int choice) {
        write_bol(bytes);
        if (auto menu = start_at_menu(); !menu) {
            return menu;
        }
        this->choose(choice);
        return testing::AssertionSuccess();
    }
};

// ---- eleven and twelve records ----

TEST_F(ListingPagesTest, TwelveRecordsShowTheLastElevenAsTheirOwnListingWithTheNumbersLine) {
    // Twelve is the smallest register that does not fit on a page of eleven, so the listing opens
    // on records 2 to 12.
    const std::vector<listed_record> records = numbered_records(12);
    ASSERT_TRUE(open_listing(file_of(records), list_choice));
    ASSERT_TRUE(shows(page_screen(records, 2, at_closing_prompt("")), "the last page"));
    // Nothing stands over a record's row: rows 2 to 22 hold records 2 to 12 whole.
    for (int number = 2; number <= 12; ++number) {
        // Each record takes two rows: on a page that starts at record f, record n stands on row 2
        // * (n - f + 1). Here f is 2, so record 2 is on row 2 and record 12 on row 22.
        EXPECT_EQ(session->row_text(2 * (number - 1)), row_shown(records[number - 1]));
    }
    EXPECT_EQ(session->cell(1, 25).foreground, light_cyan);
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
}

// Eleven records fill exactly one page, the largest register without a numbers line.
TEST_F(ListingPagesTest, ElevenRecordsHaveNoNumbersLine) {
    const std::vector<listed_record> records = numbered_records(11);
    ASSERT_TRUE(open_listing(file_of(records), list_choice));
    ASSERT_TRUE(shows(listing_at_closing_prompt(records), "the whole listing"));
    session->type(page_up);
    // The x marks the end of the input: once it shows, the PgUp before it has been taken. Without
    // it, an unmoved picture could simply be one looked at too early.
    session->type("x");
    screen_picture typed = listing_at_closing_prompt(records);
    typed.put_text(47, 23, "x", light_cyan);
    typed.set_cursor({48, 23});
    ASSERT_TRUE(shows(typed, "the listing unmoved, the x typed"));
}

TEST_F(ListingPagesTest, SortedListEndsOnItsLastPageAndMovesToTheFirst) {
    // Reversed so that the file does not start out in the order the sort has to produce.
    std::vector<listed_record> records = numbered_records(30);
    std::reverse(records.begin(), records.end());
    std::vector<listed_record> sorted = records;
    // Names compare as text, not by their numbers, so "Больной 10" comes before "Больной 2".
    // Records with equal names would keep their file order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_TRUE(open_listing(file_of(records), 6));
    // The last page of 30 records starts at 30 - 10 = 20.
    ASSERT_TRUE(shows(page_screen(sorted, 20, at_closing_prompt("")), "the sorted last page"));
    session->type(home);
    ASSERT_TRUE(shows(page_screen(sorted, 1, at_closing_prompt("")), "the sorted first page"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    // Sorting rewrites the register itself: the file must hold the sorted order, not just the
    // screen.
    EXPECT_TRUE(same_bytes(read_bol(), file_of(sorted)));
}

// ---- the keys that move the page, at the closing prompt and at both number questions ----

struct moving_case {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* name;
    std::vector<std::string_view> keys;
    int first;  // the page's first record afterwards
};

// All cases start from the last page, at record 29990. PgUp and PgDn move by 11 and the arrows by
// 1: two PgUp and a PgDn give 29990 - 22 + 11 = 29979, and Up, Up, Down gives 29989.
const moving_case moving_cases[] = {
    {"PageUp", {page_up}, 29'979},
    {"PageUpTwiceThenPageDown", {page_up, page_up, page_down}, 29'979},
    {"Up", {up}, 29'989},
    {"UpUpDown", {up, up, down}, 29'989},
    {"Home", {home}, 1},
    {"HomeThenDown", {home, down}, 2},
    {"HomeThenEnd", {home, end}, 29'990},
};

class MovingAtTheClosingPrompt : public ListingPagesTest,
                                 public testing::WithParamInterface<moving_case> {};

TEST_P(MovingAtTheClosingPrompt, RedrawsThePageAndKeepsWhatIsTyped) {
    ASSERT_TRUE(open_listing(big_file(), list_choice));
    ASSERT_TRUE(shows(page_screen(big_register(), 29'990, at_closing_prompt("")), "last page"));
    // Text goes in before and after the moving keys. "abc" on the screen shows both that the
    // repaint kept "ab" and that every key before the "c" was taken.
    session->type("ab");
    for (const std::string_view key : GetParam().keys) {
        session->type(key);
    }
    session->type("c");
    ASSERT_TRUE(shows(page_screen(big_register(), GetParam().first, at_closing_prompt("abc")),
                      "the page moved, abc typed"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), big_file()));
}

INSTANTIATE_TEST_SUITE_P(Keys, MovingAtTheClosingPrompt, testing::ValuesIn(moving_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pairs a menu choice with the question it leads to, so the same moves can run against both.
struct question_case {
    const char* name;
    int choice;
    std::string_view question;
};

class MovingAtANumberQuestion
    : public ListingPagesTest,
      public testing::WithParamInterface<std::tuple<question_case, moving_case>> {};

TEST_P(MovingAtANumberQuestion, RedrawsThePageAndKeepsTheHalfTypedNumber) {
    // The tuple comes from testing::Combine, question first and move second; the binding and the
    // name generator below both rely on that order.
    const auto& [question, moving] = GetParam();
    ASSERT_TRUE(open_listing(big_file(), question.choice));
    ASSERT_TRUE(shows(page_screen(big_register(), 29'990, at_question(question.question, "")),
                      "the last page and the question"));
    session->type("29");
    for (const std::string_view key : moving.keys) {
        session->type(key);
    }
    session->type("9");
    ASSERT_TRUE(
        shows(page_screen(big_register(), moving.first, at_question(question.question, "299")),
              "the page moved, 299 typed"));
    // 299 is a real record number, so Enter would carry out the deletion or open the edit. Ctrl-C
    // leaves instead, with status 255, and the file must be untouched.
    session->press_ctrl('C');
    EXPECT_EQ(session->wait_for_exit(), exit_status::exited_with(255));
    EXPECT_TRUE(same_bytes(read_bol(), big_file()));
}

const question_case question_cases[] = {
    {"Deletion", delete_choice, delete_question},
    {"Edit", edit_choice, edit_question},
};

// Two questions times seven moves make fourteen tests.
INSTANTIATE_TEST_SUITE_P(Keys, MovingAtANumberQuestion,
                         testing::Combine(testing::ValuesIn(question_cases),
                                          testing::ValuesIn(moving_cases)),
                         [](const auto& info) {
                             // Joined without a separator, as in "DeletionPageUp"; googletest does
                             // not accept blanks or dashes in these names.
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// ---- finding a patient ----

TEST_F(ListingPagesTest, SearchGoesRoundFromTheEndAndAgainFindsTheNextOne) {
    ASSERT_TRUE(open_listing(big_file(), list_choice));
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'990, 30'000, 30'000)));
    session->type("q");
    session->type(find_key);
    ASSERT_TRUE(session->wait_for_row(25, "найти:"));
    EXPECT_EQ(session->cell(1, 25).foreground, light_cyan);
    // Capitals on purpose: the stored names read "Больной N", so the match must ignore case. No
    // record from 29990 to 30000 contains "Больной 5", so the search has to wrap round to record
    // 5.
    session->type("БОЛЬНОЙ 5\r");
    ASSERT_TRUE(shows(page_screen(big_register(), 5, at_closing_prompt("q")),
                      "the page from record 5, found round from the end"));
    session->type(find_key);
    ASSERT_TRUE(session->wait_for_row(25, "найти:"));
    // An empty line repeats the previous text. The search goes on after record 5, and since it
    // matches part of a name, the next hit is "Больной 50".
    session->press_enter();  // the same text again
    ASSERT_TRUE(shows(page_screen(big_register(), 50, at_closing_prompt("q")),
                      "the page from record 50, the next that holds it"));
}

TEST_F(ListingPagesTest, SearchThatFindsNothingLeavesThePageAndSaysSo) {
    ASSERT_TRUE(open_listing(big_file(), list_choice));
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'990, 30'000, 30'000)));
    // Leaves the opening page first, so that a failed search which jumped back to the last page
    // would be noticed.
    session->type(page_up);
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'979, 29'989, 30'000)));
    session->type(find_key);
    ASSERT_TRUE(session->wait_for_row(25, "найти:"));
    session->type("Иванов\r");
    ASSERT_TRUE(session->wait_for_row(25, "не найдено"));
    // The cursor is back at the empty closing prompt, so the next key goes to the page and no
    // longer to the search line.
    ASSERT_TRUE(cursor_at({47, 23}));
    EXPECT_EQ(session->row_text(2), row_shown(big_register()[29'978]));
    // Down moves from 29979 to 29980, which shows that the page position survived the failed
    // search, and the numbers line takes the place of the message.
    session->type(down);
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'980, 29'990, 30'000)));
}

TEST_F(ListingPagesTest, EscClosesTheSearchLineAndLeavesThePage) {
    ASSERT_TRUE(open_listing(big_file(), delete_choice));
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'990, 30'000, 30'000)));
    session->type("12");
    session->type(find_key);
    ASSERT_TRUE(session->wait_for_row(25, "найти:"));
    session->type("Больн");
    // Esc is sent only once the partial text is visible, so it closes a search line that really
    // holds something.
    ASSERT_TRUE(session->wait_for_row(25, "найти: Больн"));
    session->press_escape();
    ASSERT_TRUE(shows(page_screen(big_register(), 29'990, at_question(delete_question, "12")),
                      "the page as it was, 12 still typed"));
    // Completes the 12 typed before the search to 123. That record is not on the page shown: a
    // number may name any record of the register.
    session->type("3\r");
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), file_without(big_file(), 123)));
}

// ---- deletions and edits by the number seen ----

TEST_F(ListingPagesTest, DeletionAfterPagingRemovesTheRecordAtTheNumberSeen) {
    ASSERT_TRUE(open_listing(big_file(), delete_choice));
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'990, 30'000, 30'000)));
    session->type(home);
    // Home shows records 1 to 11, and PgDn then moves on to 12 to 22.
    session->type(page_down);
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(12, 22, 30'000)));
    session->type("15\r");
    ASSERT_TRUE(wait_for_closing_prompt());
    // The total still reads 30000 after the deletion, because the page is not drawn afresh. Row 8
    // therefore still shows record 15: 2 * (15 - 12 + 1) = 8.
    EXPECT_TRUE(session->wait_for_row(25, numbers_line(12, 22, 30'000)));
    EXPECT_EQ(session->row_text(8), row_shown(big_register()[14])) << "the page stays as it was";
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), file_without(big_file(), 15)));
}

TEST_F(ListingPagesTest, EditAfterPagingNamesThePatientAndChangesThatRecord) {
    ASSERT_TRUE(open_listing(big_file(), edit_choice));
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'990, 30'000, 30'000)));
    session->type(home);
    session->type(down);
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(2, 12, 30'000)));
    session->type("7\r");
    ASSERT_TRUE(session->wait_for_text("Что хотите изменить?"));
    ASSERT_TRUE(session->wait_for_row(3, "запись 7: Больной 7"));
    ASSERT_TRUE(cursor_at({1, 14}));
    EXPECT_EQ(session->cell(1, 3).foreground, light_cyan);
    // The field menu has to stay intact beside the patient's line on row 3.
    EXPECT_EQ(session->text_at(45, 7, 10), "1 - Ф.И.О.");
    session->type("4\r");
    ASSERT_TRUE(session->wait_for_row(15, "укажите диагноз"));
    session->type("ангина\r");
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    std::string expected = big_file();
    // Record 7 starts at offset 6 * record_size. Only the diagnosis differs from what
    // numbered_records gave it; the other values are repeated here, so an edit that disturbed them
    // would fail the comparison.
    expected.replace(6 * record_size, record_size, patient("Больной 7", 1907, 7, "ангина"));
    EXPECT_TRUE(same_bytes(read_bol(), expected));
}

// Another desk changes one record while the question waits; the number answered is 29995 of a
// listing that showed records 29990 to 30000 (and, after Home, 1 to 11).
struct changed_case {
    const char* name;
    int changed;  // the record the other desk changed
    // True when the deletion must go through in spite of the change, false when it must be
    // refused.
    bool removed;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// changed_case. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const changed_case& given, std::ostream* out) {
    *out << given.name;
}

class DeletionWhileAnotherDeskChanged : public ListingPagesTest,
                                        public testing::WithParamInterface<changed_case> {};

TEST_P(DeletionWhileAnotherDeskChanged, IsRefusedOnlyForARecordAtOrBeforeItsNumber) {
    const changed_case& given = GetParam();
    ASSERT_TRUE(open_listing(big_file(), delete_choice));
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'990, 30'000, 30'000)));
    // Makes the program show a second, distant page, so the records seen are 1 to 11 as well as
    // 29990 to 30000.
    session->type(home);
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(1, 11, 30'000)));
    std::string changed = big_file();
    // Overwrites one record in place, so the count and the numbers of all other records stay the
    // same and only the contents tell the two files apart.
    changed.replace(static_cast<std::size_t>(given.changed - 1) * record_size, record_size,
                    patient("Другой Пациент", 1999, 9, "иное"));
    write_bol(changed);
    session->type("29995\r");
    ASSERT_TRUE(wait_for_closing_prompt());
    if (given.removed) {
        EXPECT_TRUE(session->wait_for_row(25, numbers_line(1, 11, 30'000)));
        // Expected from `changed`, not from big_file(): the deletion must keep the other desk's
        // edit.
        EXPECT_TRUE(same_bytes(read_bol(), file_without(changed, 29'995)));
    } else {
        // A refusal leaves the file exactly as the other desk wrote it.
        EXPECT_TRUE(session->wait_for_row(25, changed_elsewhere));
        EXPECT_TRUE(same_bytes(read_bol(), changed));
    }
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
}

// The deletion is refused when the changed record was both shown and at or before 29995: records
// 3, 29994 and 29995. Record 29996 was shown but lies behind the number, and 500 lies before it
// but was on neither page, so both let the deletion through.
INSTANTIATE_TEST_SUITE_P(Records, DeletionWhileAnotherDeskChanged,
                         testing::Values(changed_case{"ShownOnTheFirstPage", 3, false},
                                         changed_case{"ShownJustBefore", 29'994, false},
                                         changed_case{"TheRecordItself", 29'995, false},
                                         changed_case{"ShownBehind", 29'996, true},
                                         changed_case{"NeverShown", 500, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListingPagesTest, EditWhoseRecordChangedIsRefusedAsSoonAsTheNumberIsAnswered) {
    ASSERT_TRUE(open_listing(big_file(), edit_choice));
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'990, 30'000, 30'000)));
    std::string changed = big_file();
    // Offset 29996 * record_size is record 29997, the one answered below. The file changes after
    // the page is shown and before the number is typed.
    changed.replace(29'996 * record_size, record_size, patient("Другой Пациент", 1999, 9, "иное"));
    write_bol(changed);
    session->type("29997\r");
    ASSERT_TRUE(wait_for_closing_prompt());
    EXPECT_TRUE(session->wait_for_row(25, changed_elsewhere));
    // Looked at only after the closing prompt has appeared, which shows that the refusal came in
    // place of the field screen and not after it.
    EXPECT_FALSE(session->screen().contains("Что хотите изменить?"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), changed));
}

// ---- numbers that name no record ----

class NumberNamingNoRecord : public ListingPagesTest,
                             public testing::WithParamInterface<const char*> {};

// The parameter stays text because the message repeats the number as it was typed, the minus sign
// included.
TEST_P(NumberNamingNoRecord, DeletionSaysSoOnRow25AndLeavesTheFile) {
    ASSERT_TRUE(open_listing(big_file(), delete_choice));
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'990, 30'000, 30'000)));
    session->type_line(GetParam());
    ASSERT_TRUE(wait_for_closing_prompt());
    EXPECT_TRUE(session->wait_for_row(25, std::string("записи с номером ") + GetParam() + " нет"));
    EXPECT_EQ(session->cell(1, 25).foreground, light_cyan);
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), big_file()));
}

TEST_P(NumberNamingNoRecord, EditSaysSoOnTheFieldScreenAndEndsAsDescribed) {
    ASSERT_TRUE(open_listing(big_file(), edit_choice));
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'990, 30'000, 30'000)));
    session->type_line(GetParam());
    // Unlike a deletion, an edit still opens the field screen; row 3 carries the message where the
    // patient's name would stand.
    ASSERT_TRUE(session->wait_for_row(3, std::string("записи с номером ") + GetParam() + " нет"));
    ASSERT_TRUE(cursor_at({1, 14}));
    session->type_line("5");  // no field: nothing is read or written
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), big_file()));
}

// Zero, a negative number, and the first number past the 30000 records.
INSTANTIATE_TEST_SUITE_P(Numbers, NumberNamingNoRecord, testing::Values("0", "-3", "30001"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // "-3" cannot be part of a test name as it stands, so the name goes
                             // through readable().
                             return readable(info.param);
                         });

TEST_F(ListingPagesTest, EditOfANumberNamingNoRecordWithAFieldStopsWith100) {
    ASSERT_TRUE(open_listing(big_file(), edit_choice));
    ASSERT_TRUE(session->wait_for_row(25, numbers_line(29'990, 30'000, 30'000)));
    session->type_line("30001");
    ASSERT_TRUE(session->wait_for_row(3, "записи с номером 30001 нет"));
    // Field 1 exists, unlike the 5 in the test above, so the program goes on to the missing record
    // and stops with 100 instead of reaching the closing prompt.
    session->type_line("1");
    ASSERT_TRUE(stopped_with(100, report_check::alone_on_screen));
    EXPECT_TRUE(same_bytes(read_bol(), big_file()));
}

}  // namespace
}  // namespace e2e
