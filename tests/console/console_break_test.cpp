/*
 * Checks how the console ends the program with code 255 when Ctrl-Break or a lost terminal
 * interrupts a read or a screen operation. Keys are scripted before the death test's child runs;
 * the child registers a cleanup that prints two screen rows, the cursor and whether keys remain on
 * standard error, where an anchored pattern must match the whole output. A break shows ^C, moves
 * to the next line and drops the waiting keys, while a hangup leaves the screen as it stood.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "console/console.hpp"
#include "console/terminal_port.hpp"
#include "stop/program_stop.hpp"
#include "support/scripted_terminal.hpp"

namespace {

using console::key_kind;
using testing_support::shown_row;

// Global because the cleanup is a plain function without arguments and has no other way to the
// fixture's terminal. It is set only while a CtrlBreak fixture lives, and report_screen
// dereferences it unchecked.
testing_support::scripted_terminal* watched_terminal = nullptr;

// Run as the exit's cleanup in the dying child: tells the parent, on standard error, what the
// screen and the key queue looked like at the end.
void report_screen() noexcept {
    const console::screen_model& screen = console::current_screen();
    const std::string report = "rows [" + shown_row(1) + "][" + shown_row(2) + "] cursor (" +
                               std::to_string(screen.cursor_column()) + "," +
                               std::to_string(screen.cursor_row()) + ") keys left " +
                               (watched_terminal->keys_left() ? "yes" : "no") + "\n";
    std::fputs(report.c_str(), stderr);
}

class CtrlBreak : public ::testing::Test {
  protected:
    CtrlBreak() { watched_terminal = &terminal; }
    ~CtrlBreak() override { watched_terminal = nullptr; }

    // In the child: the screen report on standard error, and anything the program writes to
    // standard output there too, so an unwanted report would spoil the match.
    static void watch_the_end() {
        std::fflush(stdout);  // what the test runner still holds belongs to the real output
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        // Registered in the child only, so the parent's own exit prints no report.
        stop::set_cleanup(&report_screen);
    }

    testing_support::scripted_terminal terminal;
};

// The prompt and "ab" stay on row 1 with ^C right behind them, and the cursor goes to column 1 of
// row 2. The "cd" typed after the break is neither echoed nor left in the queue.
TEST_F(CtrlBreak, WhileTypingEndsAtOnceWith255) {
    console::write_text("Name: ");
    terminal.type("ab");
    terminal.press(key_kind::ctrl_break);
    terminal.type("cd\n");
    EXPECT_EXIT(
        {
            watch_the_end();
            console::read_text(10);
        },
        ::testing::ExitedWithCode(255),
        "^rows \\[Name: ab\\^C\\]\\[\\] cursor \\(1,2\\) keys left no\n$");
}

TEST_F(CtrlBreak, NotedBeforeAReadDropsTheWaitingKeys) {
    terminal.type("42\n");
    EXPECT_EXIT(
        {
            watch_the_end();
            console::note_break();
            console::read_number();
        },
        ::testing::ExitedWithCode(255), "^rows \\[\\^C\\]\\[\\] cursor \\(1,2\\) keys left no\n$");
}

struct screen_operation {
    const char* name;
    std::function<void()> run;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter
// instead of its raw bytes.
void PrintTo(const screen_operation& c, std::ostream* out) {
    *out << c.name;
}

class CtrlBreakBeforeScreenWrite : public CtrlBreak,
                                   public ::testing::WithParamInterface<screen_operation> {};

// "done" fills row 1 and end_line moves to row 2, so ^C lands there and the cursor ends at (1,3).
// An operation that ran before the break was noticed would change the rows or the cursor.
TEST_P(CtrlBreakBeforeScreenWrite, EndsInsteadOfWriting) {
    console::write_text("done");
    console::end_line();
    terminal.type("typed ahead\n");
    EXPECT_EXIT(
        {
            watch_the_end();
            console::note_break();
            GetParam().run();
        },
        ::testing::ExitedWithCode(255),
        "^rows \\[done\\]\\[\\^C\\] cursor \\(1,3\\) keys left no\n$");
}

// The names become test name suffixes, so they must be unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Operations, CtrlBreakBeforeScreenWrite,
    ::testing::Values(screen_operation{"WriteText", [] { console::write_text("x", 5); }},
                      screen_operation{"WriteNumber", [] { console::write_number(7); }},
                      screen_operation{"EndLine", [] { console::end_line(); }},
                      screen_operation{"ClearScreen", [] { console::clear_screen(); }},
                      screen_operation{"ResetTextMode", [] { console::reset_text_mode(); }},
                      screen_operation{"GoTo", [] { console::go_to(40, 10); }},
                      screen_operation{"SetTextColor", [] { console::set_text_color(14); }},
                      screen_operation{"ReadText", [] { console::read_text(10); }},
                      screen_operation{"SkipLine", [] { console::skip_line(); }}),
    [](const ::testing::TestParamInfo<screen_operation>& info) { return info.param.name; });

// The cursor stays at (3,1), just behind the two echoed letters, with no ^C. The pattern accepts
// either answer about the keys left.
TEST_F(CtrlBreak, LostTerminalEndsWith255WithoutWriting) {
    terminal.type("ab");
    terminal.press(key_kind::hangup);
    terminal.type("cd\n");
    EXPECT_EXIT(
        {
            watch_the_end();
            console::read_text(10);
        },
        ::testing::ExitedWithCode(255),
        "^rows \\[ab\\]\\[\\] cursor \\(3,1\\) keys left [a-z]+\n$");
}

TEST_F(CtrlBreak, LostTerminalNotedBeforeAWriteEndsWithoutWriting) {
    EXPECT_EXIT(
        {
            watch_the_end();
            console::note_hangup();
            console::write_text("never");
        },
        ::testing::ExitedWithCode(255), "^rows \\[\\]\\[\\] cursor \\(1,1\\) keys left no\n$");
}

}  // namespace
