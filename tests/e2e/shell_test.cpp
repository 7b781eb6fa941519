// The program shell end to end: title screen, main menu, the ways out, and how the program
// meets its terminal and standard streams.

#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"

namespace e2e {
namespace {

// Columns and rows count from 1. These places are written once and shared by the expected pictures
// and by the tests that look for ^C at the answer, so moving the menu's prompt means changing them
// together with answer_place.
constexpr int menu_column = 45;
constexpr int prompt_row = 18;
constexpr std::string_view prompt = " укажите цифру и нажмите  ENTER - ";
// The prompt takes columns 45 to 78; the answer is echoed from column 79 on.
constexpr place answer_place{79, prompt_row};

using namespace testing_support::exit_codes;

// Whether `message` names the size `columns` by `rows`: the two numbers in that order with only
// other characters than digits between them.
bool names_size(std::string_view message, int columns, int rows) {
    // Tries each place where the columns stand and accepts the first whose next number is the
    // rows. With 80 and 25 against "80 x 24 ... 80 x 25", the first 80 is followed by 24 and
    // passed over, and the second one matches.
    constexpr std::string_view digits = "0123456789";
    const std::string wanted_columns = std::to_string(columns);
    const std::string wanted_rows = std::to_string(rows);
    for (std::size_t at = message.find(wanted_columns); at != std::string_view::npos;
         at = message.find(wanted_columns, at + 1)) {
        const std::size_t after = at + wanted_columns.size();
        // A digit just before makes the match the tail of a longer number, as 80 inside 180.
        if ((at > 0 && digits.find(message[at - 1]) != std::string_view::npos)) {
            continue;
        }
        const std::size_t next_number = message.find_first_of(digits, after);
        // No later number leaves nothing to compare for this match; a number starting at once
        // means the columns were only the head of a longer one, as 80 inside 800.
        if (next_number == std::string_view::npos || next_number == after) {
            continue;
        }
        // When the second number ends the message, find_first_not_of gives npos; the minimum turns
        // that into the message's length. The whole run of digits is then compared, so 250 does
        // not pass for 25.
        const std::size_t end =
            std::min(message.find_first_not_of(digits, next_number), message.size());
        if (message.substr(next_number, end - next_number) == wanted_rows) {
            return true;
        }
    }
    return false;
}

// Serves both as the canvas of the other expected pictures and as the expected screen after an end
// that prints nothing.
screen_picture blank_screen() {
    return screen_picture(80, 25);
}

screen_picture title_screen() {
    constexpr std::string_view star_row = "* * * * * * * * * * * * * * * * * * *";
    constexpr std::string_view side_row = "*                                   *";
    screen_picture picture = blank_screen();
    picture.put_text(23, 3, star_row, light_green);
    for (int row = 4; row <= 12; ++row) {
        picture.put_text(23, row, side_row, light_green);
    }
    picture.put_text(23, 13, star_row, light_green);
    // The texts go on after the frame: side_row carries blanks between its stars, and written
    // later it would wipe out the texts on rows 5 and 9.
    picture.put_text(28, 5, "база даных регистратура", yellow);
    picture.put_text(25, 9, "Тевельмориндас-ученик 10A класса", yellow);
    picture.put_text(34, 23, "нажмите ENTER", light_cyan);
    // The prompt has 13 characters from column 34, so the cursor waits in column 47.
    picture.set_cursor({47, 23});
    return picture;
}

// The menu before anything is typed. It is also what must come back after an answer that selects
// nothing, so a leftover character of the old answer makes the comparison fail.
screen_picture menu_screen() {
    screen_picture picture = blank_screen();
    const char* const lines[] = {
        "1 - формирование файла", "2 - считывание файла",  "3 - изменения в файле",
        "4 - удаление из файла",  "5 - добавление в файл", "6 - вывод отсартированого массива",
        "7 - выход из программы",
    };
    int row = 3;
    for (const char* line : lines) {
        picture.put_text(menu_column, row, line, yellow);
        // A blank row parts the items: the seven stand on rows 3, 5 and so on to 15.
        row += 2;
    }
    picture.put_text(menu_column, prompt_row, prompt, light_cyan);
    picture.set_cursor(answer_place);
    return picture;
}

// The menu with `typed` echoed behind the prompt, wrapping to the next row after column 80.
screen_picture menu_screen_with_answer(std::string_view typed) {
    screen_picture picture = menu_screen();
    picture.put_text(answer_place.column, answer_place.row, typed, light_cyan);
    // Only columns 79 and 80 are left on the prompt's row, so the third character and those after
    // it belong at the start of the next row. Sizes are counted in bytes, so `typed` must hold
    // one-byte characters only.
    if (typed.size() > 2) {
        picture.put_text(1, prompt_row + 1, typed.substr(2), light_cyan);
    }
    // The offset counts cells from the start of the prompt's row, from 0. For "6" it is 79, which
    // gives column 80 of row 18; for "12" it is 80, which gives column 1 of row 19.
    const int cursor_offset = answer_place.column - 1 + static_cast<int>(typed.size());
    picture.set_cursor({cursor_offset % 80 + 1, prompt_row + cursor_offset / 80});
    return picture;
}

// GoogleTest takes only letters, digits and underscores in the name of a parameter, so answers
// such as "$7" or "  8" cannot serve as names unchanged.
std::string answer_name(const testing::TestParamInfo<const char*>& info) {
    return readable(info.param);
}

// Steps shared by the shell tests. A test calls start() first, since both steps work on the
// running session; each step waits for its picture, so the next key is sent only when the program
// has caught up.
class ShellTest : public program_test {
  protected:
    testing::AssertionResult reach_menu() {
        // Enter is held back until the title asks for it. A failed wait is returned as it is, so
        // the test's message tells a missing title from a wrong menu.
        if (auto title = session->wait_for_text_at(34, 23, "нажмите ENTER"); !title) {
            return title;
        }
        session->press_enter();
        return shows(menu_screen(), "the menu");
    }

    // Types `answer` without Enter and waits until it is echoed.
    testing::AssertionResult type_answer(std::string_view answer) {
        // The picture expected holds `answer` alone behind the prompt, so this works only while
        // the answer line is empty.
        session->type(answer);
        return shows(menu_screen_with_answer(answer), "the answer echoed behind the prompt");
    }
};

TEST_F(ShellTest, TitleScreenShowsTheFrameAndTextsAndWaitsBehindItsPrompt) {
    start();
    ASSERT_TRUE(shows(title_screen(), "the title screen"));
    // The title is on the screen and no key has been sent: a program that did not wait for Enter
    // could have ended by now.
    EXPECT_EQ(session->status(), exit_status::running());
}

class TextTypedAtTheTitle : public ShellTest, public testing::WithParamInterface<const char*> {};

// Text typed before the title's Enter must not reach the menu. Were "7" carried over, it would
// choose the exit there.
TEST_P(TextTypedAtTheTitle, IsEchoedAndThenIgnored) {
    const std::string typed = GetParam();
    start();
    ASSERT_TRUE(session->wait_for_text_at(34, 23, "нажмите ENTER"));
    session->type(typed);
    // The prompt starts in column 34, hence the 33 blanks before it. Waiting for the whole row
    // proves the echo before Enter is pressed.
    ASSERT_TRUE(session->wait_for_row(23, std::string(33, ' ') + "нажмите ENTER" + typed));
    // The title's prompt is still on the screen, so the wait inside succeeds at once and its Enter
    // ends the line typed above.
    ASSERT_TRUE(reach_menu());
    // Still waiting for a choice of its own: a new key is echoed.
    ASSERT_TRUE(type_answer("9"));
    session->press_enter();
    ASSERT_TRUE(shows(menu_screen(), "the menu after choice 9"));
    session->type_line("7");
    EXPECT_EQ(session->wait_for_exit(), exit_status::exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(AnyText, TextTypedAtTheTitle, testing::Values("7", "abc", "2 7"),
                         answer_name);

// The check is the one inside reach_menu(), which compares the screen with the coloured texts of
// menu_screen().
TEST_F(ShellTest, MenuShowsSevenYellowItemsAndALightCyanPrompt) {
    start();
    ASSERT_TRUE(reach_menu());
}

TEST_F(ShellTest, AnswerIsEchoedRightBehindThePrompt) {
    struct case_row {
        const char* typed;
        place cursor;
    };
    // The three lengths stop before the edge, fill the row exactly, and run over it: after "12"
    // the cursor is already in column 1 of the next row.
    for (const case_row& row :
         {case_row{"6", {80, prompt_row}}, case_row{"12", {1, prompt_row + 1}},
          case_row{"1234", {3, prompt_row + 1}}}) {
        SCOPED_TRACE(row.typed);
        start();
        ASSERT_TRUE(reach_menu());
        screen_picture expected = menu_screen_with_answer(row.typed);
        // The cursor written out in the table replaces the one menu_screen_with_answer() computed,
        // so that helper's arithmetic is not checked against itself.
        expected.set_cursor(row.cursor);
        session->type(row.typed);
        EXPECT_TRUE(shows(expected, "the answer and the cursor behind it"));
    }
}

// The editing keys as a real terminal sends them. Answers stay within columns 79 and 80, so
// no erase has to cross a wrapped row.
TEST_F(ShellTest, LineEntryKeysArriveThroughTheTerminal) {
    start();
    ASSERT_TRUE(reach_menu());
    struct step {
        const char* keys;
        const char* line_after;
    };
    // The steps build on one another: line_after is the whole answer line after all keys so far,
    // not the effect of one key on an empty line.
    const step steps[] = {
        {"1", "1"},
        {"\x7f", ""},  // Backspace
        {"2", "2"},
        {"\x13", ""},  // Ctrl-S
        {"3", "3"},
        {"\x1b", ""},  // Esc alone
        {"4", "4"},
        {"\x01", ""},   // Ctrl-A
        {"\x06", "4"},  // Ctrl-F: what this line typed there, though erased
        // Up and F1 as the terminal sends them in keypad mode, Ctrl-Z and Ctrl-B: all ignored.
        {"\x1bOA\x1bOP\x1a\x02", "4"},
        {"\x7f", ""},
    };
    for (const step& next : steps) {
        SCOPED_TRACE(readable(next.keys));
        session->type(next.keys);
        // Waiting after each step also keeps the lone Esc apart from the "4" that follows; sent
        // together, they could be read as one key sequence.
        ASSERT_TRUE(shows(menu_screen_with_answer(next.line_after), "the line after the keys"));
    }
    // The last step left the line empty, so the choice is exactly 8. It selects nothing, which
    // brings the menu back and makes "8" the previous line for Ctrl-D to recall.
    session->type_line("8");
    ASSERT_TRUE(shows(menu_screen(), "the menu again after choice 8"));
    session->press_ctrl('D');
    ASSERT_TRUE(shows(menu_screen_with_answer("8"), "the previous line's character recalled"));
    session->type("\x7f");
    ASSERT_TRUE(shows(menu_screen_with_answer(""), "the recalled character erased"));
    ASSERT_TRUE(leave());
}

class ChoiceSelectingNothing : public ShellTest, public testing::WithParamInterface<const char*> {};

// The answer is seen on the screen before Enter, so the later wait for the bare menu cannot be met
// by the old picture. The final "7" shows that the redrawn menu takes a choice.
TEST_P(ChoiceSelectingNothing, RedrawsTheMenuOnAClearedScreen) {
    start();
    ASSERT_TRUE(reach_menu());
    ASSERT_TRUE(type_answer(GetParam()));
    session->press_enter();
    ASSERT_TRUE(shows(menu_screen(), "the menu alone on a cleared screen"));
    ASSERT_TRUE(type_answer("7"));
    session->press_enter();
    EXPECT_EQ(session->wait_for_exit(), exit_status::exited_with(0));
}

// 65536 and 131080 keep 0 and 8 in their low 16 bits.
INSTANTIATE_TEST_SUITE_P(Numbers, ChoiceSelectingNothing,
                         testing::Values("8", "0", "-3", "65536", "131080", "  8"), answer_name);

class ExitChoice : public ShellTest, public testing::WithParamInterface<const char*> {};

// Two screens are checked: the alternate one as the program left it, which must have been cleared,
// and the ordinary one, which must have nothing on it.
TEST_P(ExitChoice, EndsWithCodeZeroOnAClearedScreen) {
    start();
    ASSERT_TRUE(reach_menu());
    session->type_line(GetParam());
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(0));
    // Asserted, not just expected, because the next line dereferences the optional.
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    EXPECT_TRUE(same_cells(*session->last_alternate_screen(), blank_screen()));
    EXPECT_TRUE(same_cells(session->screen(), blank_screen())) << "nothing printed after the exit";
    EXPECT_TRUE(terminal_restored(*session));
}

// 65543 keeps 7 in its low 16 bits.
INSTANTIATE_TEST_SUITE_P(Numbers, ExitChoice, testing::Values("7", "65543", "+7", "$7"),
                         answer_name);

class NonNumberAnswer : public ShellTest, public testing::WithParamInterface<const char*> {};

TEST_P(NonNumberAnswer, StopsWithRunTimeError106OnTheTerminalAfterItsRestore) {
    start();
    ASSERT_TRUE(reach_menu());
    session->type_line(GetParam());
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(106));
    EXPECT_TRUE(terminal_restored(*session));
    EXPECT_TRUE(report_then_explanation(rows_written(session->screen()), 106)) << session->dump();
    // The report comes after the terminal is given back, and its explanation after it. Its CR
    // LF arrives as CR CR LF: the restored terminal turns every LF into CR LF.
    const std::string& received = session->received();
    // The sequence that leaves the alternate screen. The last one is taken, and the search for the
    // report starts from it, so a report written before the restore is not found.
    const std::size_t restored = received.rfind("\x1b[?1049l");
    ASSERT_NE(restored, std::string::npos);
    const std::string after_restore = received.substr(restored);
    const std::size_t report_start = after_restore.rfind("Runtime error ");
    ASSERT_NE(report_start, std::string::npos) << after_restore;
    const std::size_t report_end = after_restore.find("\r\r\n", report_start);
    ASSERT_NE(report_end, std::string::npos) << after_restore;
    EXPECT_TRUE(is_report(after_restore.substr(report_start, report_end - report_start), 106));
    // The 3 skips CR CR LF, and 14 is the length of "registratura: ", so the explanation must
    // follow the report with nothing between.
    EXPECT_EQ(after_restore.substr(report_end + 3, 14), "registratura: ") << after_restore;
}

TEST_P(NonNumberAnswer, WritesItsReportToStandardOutput) {
    launch_options options = in_directory();
    options.stdout_path = directory / "stdout";
    start(options);
    ASSERT_TRUE(reach_menu());
    session->type_line(GetParam());
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(106));
    const std::string report = directory.read_file("stdout");
    // In a file the line end stays a plain CR LF, as no terminal has translated it. It is checked
    // here because the next line cuts off two bytes without looking at them.
    ASSERT_TRUE(report.ends_with("\r\n")) << report;
    EXPECT_TRUE(is_report(report.substr(0, report.size() - 2), 106)) << report;
    // On the terminal only its explanation, which goes to standard error.
    const std::vector<std::string> rows = rows_written(session->screen());
    // front() needs at least one row, so an empty screen has to stop the test here.
    ASSERT_FALSE(rows.empty()) << session->dump();
    EXPECT_TRUE(rows.front().starts_with("registratura: ")) << session->dump();
    EXPECT_EQ(session->screen().dump().find("Runtime error"), std::string::npos)
        << "the report is not on the terminal";
    EXPECT_TRUE(terminal_restored(*session));
}

// Text after the digits, a fraction and a "$" without digits are refused. 2147483648 is one above
// the largest signed 32-bit number, and $100000000, read as hexadecimal, is 2 to the power 32;
// ExitChoice shows that exceeding 16 bits alone is no error.
INSTANTIATE_TEST_SUITE_P(Tokens, NonNumberAnswer,
                         testing::Values("abc", "12abc", "7.0", "2147483648", "$", "$100000000"),
                         answer_name);

// Code 106 fills three digits by itself; code 2 has to be padded to 002.
TEST_F(ShellTest, RunTimeErrorCodeIsWrittenWithThreeDigits) {
    launch_options options = in_directory();
    options.stdout_path = directory / "stdout";
    start(options);
    ASSERT_TRUE(reach_menu());
    session->type_line("2");  // listing a file "bol" that does not exist
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(2));
    const std::string report = directory.read_file("stdout");
    ASSERT_TRUE(report.ends_with("\r\n")) << report;
    EXPECT_TRUE(is_report(report.substr(0, report.size() - 2), 2)) << report;
    EXPECT_TRUE(terminal_restored(*session));
}

struct break_case {
    const char* typed;  // before Ctrl-C
    // Where ^C must appear: the cursor's place once `typed` has been echoed.
    place caret;
};

// GoogleTest finds this through the parameter's type and uses it in messages, where it would
// otherwise print the struct's bytes.
void PrintTo(const break_case& c, std::ostream* out) {
    *out << "typed \"" << c.typed << "\"";
}

class CtrlCAtTheMenu : public ShellTest, public testing::WithParamInterface<break_case> {};

TEST_P(CtrlCAtTheMenu, EndsWith255AfterWritingCaretCWhereTheCursorWas) {
    const break_case& row = GetParam();
    start();
    ASSERT_TRUE(reach_menu());
    if (*row.typed != '\0') {
        ASSERT_TRUE(type_answer(row.typed));
    }
    session->press_ctrl('C');
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));

    // The answer stays on the screen and ^C is added to it. After "12" the cursor has wrapped, so
    // ^C stands at the start of row 19, not behind the 2.
    screen_picture expected = menu_screen_with_answer(row.typed);
    expected.put_text(row.caret.column, row.caret.row, "^C", light_cyan);
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    EXPECT_TRUE(same_cells(*session->last_alternate_screen(), expected));
    EXPECT_TRUE(same_cells(session->screen(), blank_screen())) << "no report after Ctrl-Break";
    EXPECT_TRUE(terminal_restored(*session));
}

INSTANTIATE_TEST_SUITE_P(Answers, CtrlCAtTheMenu,
                         testing::Values(break_case{"", answer_place},
                                         break_case{"12", {1, prompt_row + 1}}),
                         [](const testing::TestParamInfo<break_case>& info) {
                             return *info.param.typed == '\0'
                                        ? std::string("NothingTyped")
                                        : "After" + readable(info.param.typed);
                         });

struct signal_case {
    int signal_number;
    // False for the hang-up: it ends the program with the same code but must leave the picture
    // unchanged.
    bool writes_caret_c;
};

void PrintTo(const signal_case& c, std::ostream* out) {
    *out << "signal " << c.signal_number << (c.writes_caret_c ? ", ^C shown" : "");
}

class SignalWhileWaiting : public ShellTest, public testing::WithParamInterface<signal_case> {};

TEST_P(SignalWhileWaiting, AtTheMenuEndsWith255) {
    const signal_case& row = GetParam();
    start();
    ASSERT_TRUE(reach_menu());
    session->send_signal(row.signal_number);
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));

    screen_picture expected = menu_screen();
    if (row.writes_caret_c) {
        // The two characters fill columns 79 and 80, the last ones of the prompt's row.
        expected.put_text(answer_place.column, answer_place.row, "^C", light_cyan);
    }
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    EXPECT_TRUE(same_cells(*session->last_alternate_screen(), expected));
    EXPECT_TRUE(same_cells(session->screen(), blank_screen()));
    EXPECT_TRUE(terminal_restored(*session));
}

// The same signals at the other place where the shell waits for a key; here only the exit code and
// the terminal's state are pinned, not the picture.
TEST_P(SignalWhileWaiting, AtTheTitleScreenEndsWith255) {
    start();
    ASSERT_TRUE(shows(title_screen(), "the title screen"));
    session->send_signal(GetParam().signal_number);
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));
    EXPECT_TRUE(terminal_restored(*session));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileWaiting,
                         testing::Values(signal_case{SIGINT, true}, signal_case{SIGTERM, true},
                                         signal_case{SIGHUP, false}),
                         [](const testing::TestParamInfo<signal_case>& info) {
                             // Gives "INT" for SIGINT. For an unknown number it returns null, from
                             // which no std::string may be built, so the list must hold real
                             // signals only.
                             return std::string(sigabbrev_np(info.param.signal_number));
                         });

TEST_F(ShellTest, MenuIsRedrawnOnAClearedScreenAfterAnOperation) {
    // An empty file still counts as existing. Without it choice 2 would end the program with code
    // 2, as RunTimeErrorCodeIsWrittenWithThreeDigits shows.
    directory.write_file("bol", "");
    start();
    ASSERT_TRUE(reach_menu());
    session->type_line("2");  // the listing of an empty file, ended by Enter
    // This prompt has "enter" in small letters, so it cannot be mistaken for the title's, which
    // stands at the same place.
    ASSERT_TRUE(session->wait_for_text_at(34, 23, "нажмите enter"));
    session->press_enter();
    ASSERT_TRUE(shows(menu_screen(), "the menu alone on a cleared screen"));
    session->type_line("7");
    EXPECT_EQ(session->wait_for_exit(), exit_status::exited_with(0));
}

// The rows written on the screen, joined by blanks: a text however it was broken into rows.
std::string written_text(const screen_picture& picture) {
    std::string text;
    for (const std::string& row : rows_written(picture)) {
        // The blank goes only between rows, so the text can be compared with the notice as one
        // sentence.
        text += (text.empty() ? "" : " ") + row;
    }
    return text;
}

struct small_window {
    int columns;
    int rows;
    std::string shown;  // what of the notice fits
};

class WindowTooSmall : public ShellTest, public testing::WithParamInterface<small_window> {};

// Made smaller than 80 x 25 while the program runs, the window shows what fits of a notice with
// both sizes instead of a cut screen; grown again, the whole screen comes back.
TEST_P(WindowTooSmall, ShowsTheSizeNeededAndItsOwnThenTheWholeScreenOnceLargeAgain) {
    const small_window& window = GetParam();
    start();
    ASSERT_TRUE(reach_menu());
    session->resize(window.columns, window.rows);
    // The program redraws some time after the resize, so the check is repeated until the text
    // fits. Each failure carries the text seen, which shows how far the notice got.
    ASSERT_TRUE(session->wait_for_check(
        [&] {
            const std::string text = written_text(session->screen());
            return text == window.shown ? testing::AssertionSuccess()
                                        : testing::AssertionFailure() << text;
        },
        "the notice"))
        << session->dump();
    for (int row = 1; row <= window.rows; ++row) {
        // Characters are counted, not bytes, since a Cyrillic letter takes two bytes in UTF-8 but
        // one column.
        EXPECT_LE(characters_in(session->row_text(row)), static_cast<std::size_t>(window.columns));
    }
    // No key is pressed here: growing the window must be enough to bring the menu back. The answer
    // typed afterwards shows that the wait for a choice outlived both resizes.
    session->resize(80, 25);
    ASSERT_TRUE(shows(menu_screen(), "the whole menu again"));
    ASSERT_TRUE(type_answer("7"));
    session->press_enter();
    EXPECT_EQ(session->wait_for_exit(), exit_status::exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowTooSmall,
    testing::Values(small_window{60, 20,
                                 "Окно 60 x 20 мало: нужно не меньше 80 x 25. Увеличьте окно, и "
                                 "картотека появится снова."},
                    small_window{80, 24,
                                 "Окно 80 x 24 мало: нужно не меньше 80 x 25. Увеличьте окно, и "
                                 "картотека появится снова."},
                    // Three rows of twenty: both sizes still fit.
                    small_window{20, 3, "Окно 20 x 3 мало: нужно не меньше 80 x 25. Увеличьте"}),
    [](const testing::TestParamInfo<small_window>& info) {
        return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
    });

TEST_F(ShellTest, RedirectedStandardStreamsChangeNothingInTheDialogue) {
    launch_options options = in_directory();
    // Reading from here would meet the end of input at once, so a dialogue that still works must
    // take its keys from the terminal itself.
    options.stdin_path = "/dev/null";
    options.stdout_path = directory / "stdout";
    start(options);
    ASSERT_TRUE(shows(title_screen(), "the title screen"));
    ASSERT_TRUE(reach_menu());
    ASSERT_TRUE(type_answer("7"));
    session->press_enter();
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(0));
    // The screens were drawn on the terminal while this file stayed empty, so no part of the
    // picture went to standard output.
    EXPECT_EQ(directory.read_file("stdout"), "");
    EXPECT_TRUE(terminal_restored(*session));
}

struct size_case {
    int columns;
    int rows;
};

void PrintTo(const size_case& c, std::ostream* out) {
    *out << c.columns << " x " << c.rows;
}

class TooSmallTerminal : public ShellTest, public testing::WithParamInterface<size_case> {};

// The size is too small from the start, and the program ends at once. This differs from
// WindowTooSmall, where a running program shows a notice and waits for room.
TEST_P(TooSmallTerminal, IsRefusedOnStandardErrorNamingBothSizes) {
    const size_case& size = GetParam();
    launch_options options = in_directory();
    options.columns = size.columns;
    options.rows = size.rows;
    options.stderr_path = directory / "stderr";
    start(options);
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_no_terminal));
    const std::string message = directory.read_file("stderr");
    // Both the terminal's size and the size needed must be named. For 80 x 24 they share the 80,
    // so names_size() has to look past the first one to find 80 x 25.
    EXPECT_TRUE(names_size(message, size.columns, size.rows)) << message;
    EXPECT_TRUE(names_size(message, 80, 25)) << message;
    EXPECT_EQ(session->received(), "") << "the terminal is left untouched";
    EXPECT_TRUE(terminal_restored(*session));
}

// Each size lacks just one column or one row, which pins both limits exactly.
INSTANTIATE_TEST_SUITE_P(Sizes, TooSmallTerminal,
                         testing::Values(size_case{79, 25}, size_case{80, 24}),
                         [](const testing::TestParamInfo<size_case>& info) {
                             return std::to_string(info.param.columns) + "x" +
                                    std::to_string(info.param.rows);
                         });

TEST_F(ShellTest, WithoutAControllingTerminalItRefusesToStart) {
    launch_options options = in_directory();
    // With the three streams redirected as well, none of them leads to a terminal either.
    options.controlling_terminal = false;
    options.stdin_path = "/dev/null";
    options.stdout_path = directory / "stdout";
    options.stderr_path = directory / "stderr";
    start(options);
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_no_terminal));
    // Some message is required, but its wording is left open. The checks after it require that
    // nothing went to standard output and that no "bol" was created.
    EXPECT_NE(directory.read_file("stderr"), "");
    EXPECT_EQ(directory.read_file("stdout"), "");
    EXPECT_FALSE(directory.exists("bol"));
}

}  // namespace
}  // namespace e2e
