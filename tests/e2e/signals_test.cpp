// Signals end to end: Ctrl-Break signals inside an operation, a hang-up, crash signals, and
// signals that arrive while "bol" is being rewritten. A break is acted on at the next keyboard
// read or screen write, never in the middle of the file work, so no change is left half done.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"
#include "support/sanitizer.hpp"

namespace e2e {
namespace {

using namespace testing_support::exit_codes;

const std::string small_file = patient("Иванов Иван Иванович", 1950, 3, "грипп") +
                               patient("Петрова Анна", 1961, 12, "ангина") +
                               patient("Сидоров Пётр", 1977, -1, "бронхит");

// Spins until the sort has begun writing the new file it puts in place of "bol" (or has put it
// there already).
testing::AssertionResult wait_for_sorted_file_beside(
    const std::filesystem::path& directory, std::chrono::milliseconds timeout = default_timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    struct stat before {};
    ::stat((directory / "bol").c_str(), &before);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (entry.path().filename().string().starts_with(".bol.new-")) {
                return testing::AssertionSuccess();
            }
        }
        struct stat now {};
        if (::stat((directory / "bol").c_str(), &now) == 0 && now.st_ino != before.st_ino) {
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure() << "the sort never began writing a new \"bol\"";
}

// Types `typed` at a question whose answer starts at `at` and waits until it is echoed and the
// cursor stands behind it: the picture a signal then arrives on.
testing::AssertionResult type_answer(terminal_session& session, std::string_view typed, place at) {
    session.type(typed);
    const place behind{at.column + static_cast<int>(typed.size()), at.row};
    return session.wait_until(
        [&] {
            const screen_picture shown = session.screen();
            return shown.text_at(at.column, at.row, static_cast<int>(typed.size())) == typed &&
                   shown.cursor() == behind;
        },
        "the answer echoed with the cursor behind it");
}

using SignalTest = program_test;

// ---- Breaks and hang-ups while an operation waits for a key ----

// Where inside an operation the program waits for a key: how to get there from the menu (on
// the three records of small_file), and where the cursor then stands.
struct waiting_point {
    const char* name;
    testing::AssertionResult (*reach)(terminal_session&);
    place cursor;
};

testing::AssertionResult reach_year_of_an_addition(terminal_session& session) {
    session.type_line("5");
    if (auto asked = session.wait_for_text(question("укажите Ф.И.О.", 4)); !asked) {
        return asked;
    }
    session.type_line("Кузнецов");
    if (auto asked = session.wait_for_text(question("укажите год рождения", 4)); !asked) {
        return asked;
    }
    return type_answer(session, "19", {1, 4});
}

testing::AssertionResult reach_field_menu_of_an_edit(terminal_session& session) {
    if (auto menu = edit_up_to_field_menu(session, "2"); !menu) {
        return menu;
    }
    return type_answer(session, "3", {1, 14});
}

// Record 2 has been read, and its write waits for the new year.
testing::AssertionResult reach_new_year_of_an_edit(terminal_session& session) {
    if (auto menu = edit_up_to_field_menu(session, "2"); !menu) {
        return menu;
    }
    session.type_line("2");
    if (auto asked = session.wait_for_text_at(1, 15, "укажите год рождения"); !asked) {
        return asked;
    }
    return type_answer(session, "1999", {1, 16});
}

const waiting_point waiting_points[] = {
    {"YearOfAnAddition", reach_year_of_an_addition, {3, 4}},
    {"FieldMenuOfAnEdit", reach_field_menu_of_an_edit, {2, 14}},
    {"NewYearOfAnEdit", reach_new_year_of_an_edit, {5, 16}},
};

struct signal_case {
    int signal_number;
    bool writes_caret_c;
};

class SignalInsideAnOperation
    : public program_test,
      public testing::WithParamInterface<std::tuple<waiting_point, signal_case>> {};

TEST_P(SignalInsideAnOperation, EndsWith255AndLeavesTheFileAsItWas) {
    const auto& [point, signal] = GetParam();
    write_bol(small_file);
    ASSERT_TRUE(start_at_menu());
    ASSERT_TRUE(point.reach(*session));
    const screen_picture before = session->screen();
    session->send_signal(signal.signal_number);
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));

    EXPECT_TRUE(terminal_restored(*session));
    EXPECT_EQ(read_bol(), small_file);
    screen_picture expected = before;
    if (signal.writes_caret_c) {
        expected.put_text(point.cursor.column, point.cursor.row, "^C", light_cyan);
    }
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    EXPECT_TRUE(same_cells(*session->last_alternate_screen(), expected));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalInsideAnOperation,
                         testing::Combine(testing::ValuesIn(waiting_points),
                                          testing::Values(signal_case{SIGINT, true},
                                                          signal_case{SIGTERM, true},
                                                          signal_case{SIGHUP, false})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "By" +
                                    sigabbrev_np(std::get<1>(info.param).signal_number);
                         });

// Resizes and signals the program is not meant to end on interrupt its key reads; the stop that
// follows still gives the terminal back.
TEST_F(SignalTest, RunTimeErrorAfterHarmlessSignalsStillRestoresTheTerminal) {
    write_bol(small_file);
    launch_options options = in_directory();
    scratch_directory output;
    options.stdout_path = output / "stdout";
    ASSERT_TRUE(start_at_menu(options));
    choose(5);
    ASSERT_TRUE(session->wait_for_text(question("укажите Ф.И.О.", 4)));
    session->type_line("Кузнецов");
    ASSERT_TRUE(session->wait_for_text(question("укажите год рождения", 4)));
    for (const int harmless : {SIGWINCH, SIGCONT, SIGCHLD, SIGURG}) {
        session->send_signal(harmless);
    }
    session->resize(100, 30);
    session->resize(80, 25);
    ASSERT_TRUE(type_answer(*session, "19", {1, 4}));
    session->type_line("x");
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(code_not_a_number));
    EXPECT_TRUE(terminal_restored(*session));
    const std::string report = output.read_file("stdout");
    EXPECT_TRUE(report.ends_with("\r\n") &&
                is_report(report.substr(0, report.size() - 2), code_not_a_number))
        << report;
    EXPECT_EQ(read_bol(), small_file);
}

// ---- Crash signals ----

using testing_support::built_with_sanitizer;

class CrashSignal : public SignalTest, public testing::WithParamInterface<int> {};

// The program gives the terminal back and then lets the signal take its course. In a sanitizer
// build the sanitizer's own handler may take the signal first and end the program its own way,
// so there any abnormal end is accepted; the terminal's modes are checked in every build.
TEST_P(CrashSignal, RestoresTheTerminalAndDies) {
    write_bol(small_file);
    ASSERT_TRUE(start_at_menu());
    choose(5);
    ASSERT_TRUE(session->wait_for_text(question("укажите Ф.И.О.", 4)));
    session->send_signal(GetParam());
    const exit_status status = session->wait_for_exit();
    ASSERT_TRUE(status.has_ended());
    if (built_with_sanitizer) {
        EXPECT_TRUE(status == exit_status::killed_by(GetParam()) ||
                    (status != exit_status::exited_with(0) &&
                     status != exit_status::exited_with(exit_ctrl_break)))
            << status;
    } else {
        EXPECT_EQ(status, exit_status::killed_by(GetParam()));
    }
    EXPECT_TRUE(terminal_restored(*session));
    EXPECT_TRUE(session->last_alternate_screen().has_value())
        << "the program never left the alternate screen";
    EXPECT_EQ(read_bol(), small_file);
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashSignal,
                         testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// ---- Signals during the file work of a large file ----

constexpr std::int32_t large_count = 200'000;

class LargeFileTest : public SignalTest {
  protected:
    // Starts on `bol`, chooses deletion and waits for its question under the long listing.
    testing::AssertionResult at_the_deletion_question() {
        if (auto menu = start_at_menu(); !menu) {
            return menu;
        }
        choose(4);
        return session->wait_for_text("какой номер удалить?");
    }
};

// Spins until a change of "bol" has begun (a new file that is to replace it, or the rollback
// journal of a change made in place, stands beside it) or is already over (another file, or
// another size, under the name).
testing::AssertionResult wait_for_change_beside(
    const std::filesystem::path& directory, std::chrono::milliseconds timeout = default_timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    struct stat before {};
    ::stat((directory / "bol").c_str(), &before);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".bol.new-") || name == ".bol.journal") {
                return testing::AssertionSuccess();
            }
        }
        struct stat now {};
        if (::stat((directory / "bol").c_str(), &now) == 0 &&
            (now.st_ino != before.st_ino || now.st_size != before.st_size)) {
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure() << "no change of \"bol\" ever began";
}

// The records of `file` without the one at `place`.
std::string without_record(std::string_view file, std::size_t place) {
    std::string left(file.substr(0, place * record_size));
    left.append(file.substr((place + 1) * record_size));
    return left;
}

struct killed_deletion {
    const char* name;
    std::size_t place;  // 0-based; near the front the file is written anew, near the end journaled
};

void PrintTo(const killed_deletion& deletion, std::ostream* out) {
    *out << deletion.name;
}

class DeletionKilledPartWay : public LargeFileTest,
                              public testing::WithParamInterface<killed_deletion> {
  protected:
    // What the next desk finds: it lists the file, which repairs a change cut part way.
    testing::AssertionResult list_as_the_next_desk() {
        if (auto menu = start_at_menu(); !menu) {
            return menu;
        }
        choose(2);
        if (auto prompt = wait_for_closing_prompt(); !prompt) {
            return prompt;
        }
        if (auto menu = back_to_menu(); !menu) {
            return menu;
        }
        return leave();
    }
};

TEST_P(DeletionKilledPartWay, LeavesTheOldFileOrTheNewOneWholeForTheNextDesk) {
    const std::string original = numbered_file(large_count, false);
    const std::size_t place = GetParam().place;
    // Delays from the moment the change is seen to begin; the first attempt is killed right
    // after the Enter instead, before anything can be seen.
    const std::optional<std::chrono::microseconds> delays[] = {
        std::nullopt, std::chrono::microseconds{0}, std::chrono::microseconds{1000},
        std::chrono::microseconds{3000}, std::chrono::microseconds{6000}};
    for (const auto& delay : delays) {
        SCOPED_TRACE(delay ? "killed " + std::to_string(delay->count()) + " us into the change"
                           : std::string("killed right after the Enter"));
        write_bol(original);
        ASSERT_TRUE(at_the_deletion_question());
        session->type_line(std::to_string(place + 1));
        if (delay) {
            ASSERT_TRUE(wait_for_change_beside(directory.path()));
            std::this_thread::sleep_for(*delay);
        }
        session->send_signal(SIGKILL);
        ASSERT_EQ(session->wait_for_exit(), exit_status::killed_by(SIGKILL));
        ASSERT_TRUE(list_as_the_next_desk());
        const std::string now = read_bol();
        EXPECT_TRUE(now == original || now == without_record(original, place))
            << "neither the old file nor the new one: " << now.size() << " bytes";
        EXPECT_FALSE(std::filesystem::exists(directory / ".bol.journal"));
    }
}

INSTANTIATE_TEST_SUITE_P(Places, DeletionKilledPartWay,
                         testing::Values(killed_deletion{"First", 0},
                                         killed_deletion{"ThousandthFromTheEnd",
                                                         large_count - 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

class BreakSignalDuringADeletion : public LargeFileTest, public testing::WithParamInterface<int> {};

TEST_P(BreakSignalDuringADeletion, LetsItFinishAndEndsWith255) {
    const std::string original = numbered_file(large_count, false);
    write_bol(original);
    ASSERT_TRUE(at_the_deletion_question());
    session->type_line("1");
    ASSERT_TRUE(wait_for_change_beside(directory.path()));
    session->send_signal(GetParam());
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));

    EXPECT_TRUE(read_bol() == std::string_view(original).substr(record_size))
        << "the file is not exactly records 2 to " << large_count;
    EXPECT_TRUE(terminal_restored(*session));
    // Acted on at the first screen write after the file work, under the answer; or, when the
    // deletion was over before the signal came, behind the closing prompt.
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    const screen_picture& last = *session->last_alternate_screen();
    int question_row = 0;
    for (int row = 1; row <= last.rows(); ++row) {
        if (last.row_text(row).starts_with("какой номер удалить?")) {
            question_row = row;
        }
    }
    ASSERT_NE(question_row, 0) << last.dump();
    // Under a page of the long listing the answer is typed behind the question.
    EXPECT_TRUE(last.text_at(1, question_row, 22) == "какой номер удалить? 1") << last.dump();
    EXPECT_TRUE(last.row_text(question_row + 1) == "^C" ||
                last.text_at(34, 23, 15) == "нажмите enter^C")
        << last.dump();
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakSignalDuringADeletion, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST_F(LargeFileTest, CtrlCDuringASortLetsItFinishAndEndsWith255) {
    const std::string original = numbered_file(large_count, true);
    write_bol(original);
    ASSERT_TRUE(start_at_menu());
    choose(6);
    ASSERT_TRUE(wait_for_sorted_file_beside(directory.path()));
    session->press_ctrl('C');
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));

    EXPECT_TRUE(read_bol() == numbered_file(large_count, false))
        << "the file is not the same records sorted by name";
    EXPECT_TRUE(terminal_restored(*session));
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    EXPECT_EQ(session->last_alternate_screen()->text_at(34, 23, 15), "нажмите enter^C");
}

}  // namespace
}  // namespace e2e
