// Two desks on one "bol" end to end: two programs in one directory. A desk holds the file only
// for its file work, never while its operator answers (creation aside); while the other works on
// the file it shows the waiting line on row 25 and asks nothing. A change whose patients another
// desk changed meanwhile is refused; additions land behind whatever the file holds then. Esc
// gives a wait up; every other key typed while waiting is thrown away.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/desk_steps.hpp"
#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

using namespace testing_support::exit_codes;

const patient_answers ivanov{"Иванов Иван Иванович", 1950, 3, "грипп"};
const patient_answers petrova{"Петрова Анна", 1961, 12, "ангина"};
const patient_answers sidorov{"Сидоров Пётр", 1977, -1, "бронхит"};
const patient_answers kuznetsov{"Кузнецов Олег", 1988, 5, "ОРВИ"};
const patient_answers orlova{"Орлова Мария", 1993, 8, "ушиб"};

const std::string three_patients = ivanov.record() + petrova.record() + sidorov.record();

// Desk A is the fixture's session, desk B the second program in the same directory.
class DesksTest : public program_test {
  protected:
    testing::AssertionResult both_at_menu() {
        if (auto first = start_at_menu(); !first) {
            return first;
        }
        return at_menu(second.emplace(in_directory()));
    }

    // Desk A at "какой номер удалить?", holding the file.
    testing::AssertionResult first_at_the_deletion_question() {
        choose(4);
        return session->wait_for_text("какой номер удалить?");
    }

    // Desk A creating the file, at its first question: it holds the file until its end.
    testing::AssertionResult first_creating() {
        choose(1);
        return session->wait_for_text("укажите количество больных");
    }

    // Desk A's creation made of `patients` and ended: its closing prompt, Enter, the menu.
    testing::AssertionResult first_creates(const std::vector<patient_answers>& patients) {
        session->type_line(std::to_string(patients.size()));
        for (std::size_t i = 0; i < patients.size(); ++i) {
            if (auto answered = answer(*session, patients[i], static_cast<int>(i) + 1); !answered) {
                return answered;
            }
        }
        if (auto closed = wait_for_closing_prompt(); !closed) {
            return closed;
        }
        return back_to_menu();
    }

    std::optional<terminal_session> second;
};

constexpr std::string_view changed_line = "файл bol изменён другим рабочим местом, повторите";

// Whether the refusal of a stale number stands on row 25 in light cyan, under the closing prompt.
testing::AssertionResult refused_as_changed(terminal_session& desk) {
    if (auto prompt = desk.wait_for_text_at(34, 23, "нажмите enter"); !prompt) {
        return prompt;
    }
    // Row 25 may reach the terminal a moment after row 23.
    if (auto refusal = desk.wait_for_text_at(1, waiting_row, changed_line); !refusal) {
        return refusal;
    }
    const screen_picture shown = desk.screen();
    if (shown.row_text(waiting_row) != changed_line) {
        return testing::AssertionFailure()
               << "row 25 reads \"" << shown.row_text(waiting_row) << "\"\n"
               << shown.dump();
    }
    if (shown.cell(1, waiting_row).foreground != light_cyan) {
        return testing::AssertionFailure() << "the refusal is " << shown.cell(1, waiting_row);
    }
    return testing::AssertionSuccess();
}

// Desk A edits record `number`'s name to `name` and leaves.
testing::AssertionResult edit_name(terminal_session& desk, int number, std::string_view name) {
    desk.type_line("3");
    if (auto asked = desk.wait_for_text("какой номер хотите изменить?"); !asked) {
        return asked;
    }
    desk.type_line(std::to_string(number));
    if (auto menu = desk.wait_for_text_at(45, 13, "4 - диагноз"); !menu) {
        return menu;
    }
    desk.type_line("1");
    if (auto asked = desk.wait_for_text("укажите Ф.И.О."); !asked) {
        return asked;
    }
    desk.type_line(name);
    return close_and_leave(desk, "нажмите enter");
}

TEST_F(DesksTest, AdditionAsksWhileAnotherDeskAnswersAndWritesBehindTheLastRecordThen) {
    write_bol(three_patients);
    ASSERT_TRUE(both_at_menu());
    ASSERT_TRUE(first_at_the_deletion_question());

    // Desk A holds nothing while its operator answers: desk B asks at once.
    second->type_line("5");
    ASSERT_TRUE(second->wait_for_row(1, question("укажите Ф.И.О.", 4)));
    session->type_line("1");
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(answer(*second, kuznetsov, 4));
    ASSERT_TRUE(close_and_leave(*second, "нажмите ENTER"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());

    EXPECT_TRUE(same_bytes(read_bol(), petrova.record() + sidorov.record() + kuznetsov.record()));
}

TEST_F(DesksTest, TwoAdditionsAtOnceBothLandBehindTheLastRecord) {
    write_bol(three_patients);
    ASSERT_TRUE(both_at_menu());
    choose(5);
    ASSERT_TRUE(session->wait_for_text(question("укажите Ф.И.О.", 4)));
    second->type_line("5");
    ASSERT_TRUE(second->wait_for_row(1, question("укажите Ф.И.О.", 4)));

    ASSERT_TRUE(answer(*session, kuznetsov, 4));
    ASSERT_TRUE(wait_for_closing_prompt("нажмите ENTER"));
    ASSERT_TRUE(answer(*second, orlova, 4));
    ASSERT_TRUE(close_and_leave(*second, "нажмите ENTER"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());

    EXPECT_TRUE(same_bytes(read_bol(), three_patients + kuznetsov.record() + orlova.record()));
}

TEST_F(DesksTest, DeletionListedBeforeAnotherDesksEditIsRefused) {
    write_bol(three_patients);
    ASSERT_TRUE(both_at_menu());
    ASSERT_TRUE(first_at_the_deletion_question());
    ASSERT_TRUE(edit_name(*second, 1, "Иванов-Орлов Иван"));

    session->type_line("2");
    ASSERT_TRUE(refused_as_changed(*session));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), patient("Иванов-Орлов Иван", 1950, 3, "грипп") +
                                           petrova.record() + sidorov.record()));
}

TEST_F(DesksTest, DeletionGoesThroughWhenAnotherDeskOnlyAppended) {
    write_bol(three_patients);
    ASSERT_TRUE(both_at_menu());
    ASSERT_TRUE(first_at_the_deletion_question());
    second->type_line("5");
    ASSERT_TRUE(answer(*second, kuznetsov, 4));
    ASSERT_TRUE(close_and_leave(*second, "нажмите ENTER"));

    session->type_line("2");
    ASSERT_TRUE(wait_for_closing_prompt());
    EXPECT_EQ(session->row_text(waiting_row), "");
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), ivanov.record() + sidorov.record() + kuznetsov.record()));
}

// Desk A has named record `number` for an edit of its name; desk B then edits record `changed`.
struct edit_race {
    const char* name;
    int number;
    int changed;
    bool refused;
};

void PrintTo(const edit_race& race, std::ostream* out) {
    *out << race.name;
}

class EditRace : public DesksTest, public testing::WithParamInterface<edit_race> {};

TEST_P(EditRace, WritesOnlyWhenItsRecordHoldsWhatItHeldWhenNamed) {
    const edit_race race = GetParam();
    write_bol(three_patients);
    ASSERT_TRUE(both_at_menu());
    choose(3);
    ASSERT_TRUE(session->wait_for_text("какой номер хотите изменить?"));
    session->type_line(std::to_string(race.number));
    ASSERT_TRUE(session->wait_for_text_at(45, 13, "4 - диагноз"));
    ASSERT_TRUE(edit_name(*second, race.changed, "Другая Фамилия"));

    session->type_line("1");
    ASSERT_TRUE(session->wait_for_text("укажите Ф.И.О."));
    session->type_line("Новое Имя");
    if (race.refused) {
        ASSERT_TRUE(refused_as_changed(*session));
    } else {
        ASSERT_TRUE(wait_for_closing_prompt());
        EXPECT_EQ(session->row_text(waiting_row), "");
    }
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());

    std::vector<std::string> expected{ivanov.record(), petrova.record(), sidorov.record()};
    const patient_answers* const originals[] = {&ivanov, &petrova, &sidorov};
    const auto renamed = [&](int number, std::string_view name) {
        const patient_answers& was = *originals[number - 1];
        expected[static_cast<std::size_t>(number - 1)] =
            patient(name, was.year, was.district, was.diagnosis);
    };
    renamed(race.changed, "Другая Фамилия");
    if (!race.refused) {
        renamed(race.number, "Новое Имя");
    }
    EXPECT_TRUE(same_bytes(read_bol(), expected[0] + expected[1] + expected[2]));
}

INSTANTIATE_TEST_SUITE_P(Desks, EditRace,
                         testing::Values(edit_race{"SameRecordChanged", 2, 2, true},
                                         edit_race{"OtherRecordChanged", 2, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Creation holds the file from its first question to its end: another desk waits meanwhile.
TEST_F(DesksTest, CtrlCWhileWaitingEndsWith255AndLeavesTheOtherDeskAtWork) {
    write_bol(three_patients);
    ASSERT_TRUE(both_at_menu());
    choose(1);
    ASSERT_TRUE(session->wait_for_text("укажите количество больных"));
    second->type_line("5");
    ASSERT_TRUE(waits_for_the_file(*second));
    EXPECT_TRUE(still_waiting(*second));

    second->press_ctrl('C');
    ASSERT_EQ(second->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));
    EXPECT_TRUE(terminal_restored(*second));
    ASSERT_TRUE(second->last_alternate_screen().has_value());
    EXPECT_TRUE(second->last_alternate_screen()->contains("^C"))
        << second->last_alternate_screen()->dump();

    session->type_line("1");
    ASSERT_TRUE(answer(*session, kuznetsov, 1));
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), kuznetsov.record()));
}

TEST_F(DesksTest, WaitingLineCountsTheWholeSecondsAndEndsWithTheWayOut) {
    write_bol(three_patients);
    ASSERT_TRUE(both_at_menu());
    ASSERT_TRUE(first_creating());

    second->type_line("2");
    ASSERT_TRUE(waits_for_the_file(*second));
    EXPECT_EQ(seconds_shown(second->screen()), std::nullopt) << "seconds before one has passed";
    for (const int seconds : {1, 2}) {
        ASSERT_TRUE(second->wait_for_check(
            [&]() -> testing::AssertionResult {
                const screen_picture shown = second->screen();
                if (seconds_shown(shown) != seconds) {
                    return testing::AssertionFailure() << shown.row_text(waiting_row);
                }
                return waiting_line_on(shown);
            },
            std::to_string(seconds) + " с on the waiting line"));
    }

    // Once the file is free the line goes and the listing of what desk A made is shown.
    ASSERT_TRUE(first_creates({ivanov}));
    ASSERT_TRUE(second->wait_for_text_at(34, 23, "нажмите enter"));
    EXPECT_TRUE(second->screen().contains(ivanov.name)) << second->dump();
    EXPECT_EQ(second->row_text(waiting_row), "");
    ASSERT_TRUE(close_and_leave(*second, "нажмите enter"));
    ASSERT_TRUE(leave());
}

TEST_F(DesksTest, EscWhileAnAdditionWaitsGoesBackToTheMenuAndAddsNothing) {
    write_bol(three_patients);
    ASSERT_TRUE(both_at_menu());
    ASSERT_TRUE(first_creating());
    second->type_line("5");
    ASSERT_TRUE(waits_for_the_file(*second));

    second->press_escape();
    ASSERT_TRUE(second->wait_for_screen([&] { return menu_alone(second->screen()); },
                                        "the menu alone after Esc"));
    ASSERT_TRUE(first_creates({ivanov}));
    // Desk B stays at its menu: the addition it gave up does not come back.
    EXPECT_TRUE(stays_as_it_is(*second));
    EXPECT_TRUE(same_bytes(read_bol(), ivanov.record()));

    // And it works on as before.
    second->type_line("2");
    ASSERT_TRUE(second->wait_for_text_at(34, 23, "нажмите enter"));
    EXPECT_TRUE(second->screen().contains(ivanov.name)) << second->dump();
    ASSERT_TRUE(close_and_leave(*second, "нажмите enter"));
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), ivanov.record()));
}

TEST_F(DesksTest, EnterPressedWhileAListingWaitsDoesNotPassItsClosingPrompt) {
    write_bol(three_patients);
    ASSERT_TRUE(both_at_menu());
    ASSERT_TRUE(first_creating());
    second->type_line("2");
    ASSERT_TRUE(waits_for_the_file(*second));

    second->type("абв\r");
    second->press_enter();
    EXPECT_TRUE(still_waiting(*second));
    ASSERT_TRUE(first_creates({ivanov}));

    ASSERT_TRUE(second->wait_for_text_at(34, 23, "нажмите enter"));
    EXPECT_TRUE(stays_as_it_is(*second)) << "a key typed while waiting passed the prompt";
    EXPECT_TRUE(second->screen().contains(ivanov.name)) << second->dump();
    EXPECT_FALSE(second->screen().contains("абв")) << second->dump();
    ASSERT_TRUE(close_and_leave(*second, "нажмите enter"));
    ASSERT_TRUE(leave());
}

TEST_F(DesksTest, KeysTypedWhileAnAdditionWaitsAnswerNoneOfItsQuestions) {
    write_bol(three_patients);
    ASSERT_TRUE(both_at_menu());
    ASSERT_TRUE(first_creating());
    second->type_line("5");
    ASSERT_TRUE(waits_for_the_file(*second));

    second->type_line("Петров");
    second->press_enter();
    second->type_line("1950");
    EXPECT_TRUE(still_waiting(*second));
    ASSERT_TRUE(first_creates({ivanov}));

    // The first question waits for its answer, with nothing typed behind it.
    ASSERT_TRUE(second->wait_for_row(1, question("укажите Ф.И.О.", 2)));
    EXPECT_TRUE(stays_as_it_is(*second)) << "a key typed while waiting answered the question";
    EXPECT_EQ(rows_written(second->screen()).size(), 1u) << second->dump();
    EXPECT_EQ(second->cursor(), (place{1, 2}));
    ASSERT_TRUE(answer(*second, petrova, 2));
    ASSERT_TRUE(close_and_leave(*second, "нажмите ENTER"));
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), ivanov.record() + petrova.record()));
}

// SIGINT and SIGTERM are Ctrl-Break as the key is.
class BreakSignalWhileWaiting : public DesksTest, public testing::WithParamInterface<int> {};

TEST_P(BreakSignalWhileWaiting, EndsWith255AndLeavesTheOtherDeskAtWork) {
    write_bol(three_patients);
    ASSERT_TRUE(both_at_menu());
    ASSERT_TRUE(first_creating());
    second->type_line("2");
    ASSERT_TRUE(waits_for_the_file(*second));

    second->send_signal(GetParam());
    ASSERT_EQ(second->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));
    EXPECT_TRUE(terminal_restored(*second));
    ASSERT_TRUE(second->last_alternate_screen().has_value());
    EXPECT_TRUE(second->last_alternate_screen()->contains("^C"))
        << second->last_alternate_screen()->dump();
    ASSERT_TRUE(first_creates({ivanov}));
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), ivanov.record()));
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakSignalWhileWaiting, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

// A sort lists the file it sorted and closes it before its closing prompt: a desk that chooses
// meanwhile goes straight on, whether the sort replaced the file or found it in order.
class SortAtItsClosingPrompt : public DesksTest, public testing::WithParamInterface<bool> {};

TEST_P(SortAtItsClosingPrompt, HoldsTheFileNoLonger) {
    const bool in_order = GetParam();
    const std::string sorted = ivanov.record() + petrova.record() + sidorov.record();
    write_bol(in_order ? sorted : sidorov.record() + ivanov.record() + petrova.record());
    ASSERT_TRUE(both_at_menu());
    choose(6);
    ASSERT_TRUE(wait_for_closing_prompt());

    second->type_line("5");
    ASSERT_TRUE(second->wait_for_row(1, question("укажите Ф.И.О.", 4)));
    ASSERT_TRUE(answer(*second, kuznetsov, 4));
    ASSERT_TRUE(close_and_leave(*second, "нажмите ENTER"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), sorted + kuznetsov.record()));
}

INSTANTIATE_TEST_SUITE_P(Files, SortAtItsClosingPrompt, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "AlreadyInOrder" : "OutOfOrder";
                         });

// ---- A sort that replaces the file while a listing waits ----

bool holds_a_new_file(const fs::path& directory) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        if (entry.path().filename().string().starts_with(".bol.new-")) {
            return true;
        }
    }
    return false;
}

ino_t inode_of(const fs::path& path) {
    struct stat found {};
    return ::stat(path.c_str(), &found) == 0 ? found.st_ino : 0;
}

// The sort of desk A is stopped while it writes its new file, so that desk B opens the old
// "bol" and waits on it; when the sort has put the new file in place, B lists that one.
TEST_F(DesksTest, ListingThatWaitsForASortListsTheSortedFile) {
    constexpr std::int32_t count = 200'000;
    write_bol(numbered_file(count, true));
    const ino_t old_inode = inode_of(directory / "bol");
    ASSERT_TRUE(both_at_menu());

    choose(6);
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
    while (!holds_a_new_file(directory.path()) && std::chrono::steady_clock::now() < deadline) {
    }
    session->send_signal(SIGSTOP);
    ASSERT_TRUE(holds_a_new_file(directory.path()) && inode_of(directory / "bol") == old_inode)
        << "the sort was not caught between creating its new file and putting it in place";

    second->type_line("2");
    ASSERT_TRUE(waits_for_the_file(*second));
    session->send_signal(SIGCONT);

    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(second->wait_for_text_at(34, 23, "нажмите enter"));
    // The listing ends with the last records by name, not those of the old file order.
    const screen_picture listed = second->screen();
    int last_row = 0;
    for (int row = 1; row <= listed.rows(); ++row) {
        if (listed.row_text(row).find("Больной 0199999") != std::string::npos) {
            last_row = row;
        }
    }
    ASSERT_GT(last_row, 2) << listed.dump();
    EXPECT_NE(listed.row_text(last_row - 2).find("Больной 0199998"), std::string::npos)
        << listed.dump();
    EXPECT_FALSE(listed.contains("Больной 0000000")) << listed.dump();
    EXPECT_NE(inode_of(directory / "bol"), old_inode);
    ASSERT_TRUE(close_and_leave(*second, "нажмите enter"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
}

}  // namespace
}  // namespace e2e
