/*
 * Checks how the console turns scripted keys into numbers, text and short lines. Reads share one
 * pending line: a number or a text takes only its part and leaves the rest, line end included, for
 * the next read, until skip_line drops it. Tokens that are no integer must stop the program with
 * code 106, which needs death tests. The last group presses listing keys in the middle of a line
 * and checks that the typed text survives them.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/terminal_port.hpp"
#include "stop/program_stop.hpp"
#include "support/scripted_terminal.hpp"
#include "text/cp866.hpp"

namespace {

using namespace text::literals;
using testing_support::script_exhausted;
using testing_support::shown_row;

class ConsoleRead : public ::testing::Test {
  protected:
    // A read that needs more keys than were scripted throws script_exhausted instead of blocking,
    // which lets tests prove that a read waits for input.
    testing_support::scripted_terminal terminal;
};

TEST_F(ConsoleRead, NumberSkipsEmptyLinesAndBlanks) {
    terminal.type("\n  42\n");
    EXPECT_EQ(console::read_number(), 42);
}

TEST_F(ConsoleRead, NumberWaitsThroughLinesOfBlanksOnly) {
    terminal.type("\n   \n\n \n  -7  \n");
    EXPECT_EQ(console::read_number(), -7);
    EXPECT_FALSE(terminal.keys_left());
}

// A leading $ marks hexadecimal: $1F is 1 * 16 + 15 = 31.
TEST_F(ConsoleRead, NumbersOnOneLineAreReadOneByOne) {
    terminal.type("12 $1F   -7\n");
    EXPECT_EQ(console::read_number(), 12);
    EXPECT_EQ(console::read_number(), 31);
    EXPECT_EQ(console::read_number(), -7);
    EXPECT_FALSE(terminal.keys_left());
}

// The 32 zeros fill the first token, so it reads as 0 and "12" starts a new one. Without the limit
// the first read would give 12.
TEST_F(ConsoleRead, NumberTokenEndsAfter32Characters) {
    terminal.type(std::string(32, '0') + "12\n");
    EXPECT_EQ(console::read_number(), 0);
    EXPECT_EQ(console::read_number(), 12);
}

// 30 zeros and "42" make exactly 32 characters, so no digit is split off and the next read finds
// 5.
TEST_F(ConsoleRead, NumberTokenOfExactly32CharactersIsWhole) {
    terminal.type(std::string(30, '0') + "42 5\n");
    EXPECT_EQ(console::read_number(), 42);
    EXPECT_EQ(console::read_number(), 5);
}

TEST_F(ConsoleRead, NumberLeavesTheRestOfTheLine) {
    terminal.type("5 abc\n");
    EXPECT_EQ(console::read_number(), 5);
    EXPECT_EQ(console::read_text(10), " abc");
}

// The prompt is written in code page 866, while shown_row is compared with UTF-8. The line end
// typed after the answer moves the cursor to row 2.
TEST_F(ConsoleRead, TypedAnswerIsEchoedBehindThePrompt) {
    console::write_text("Год рождения: "_cp866);
    terminal.type("1980\n");
    EXPECT_EQ(console::read_number(), 1980);
    EXPECT_EQ(shown_row(1), "Год рождения: 1980");
    EXPECT_EQ(console::current_screen().cursor_column(), 1);
    EXPECT_EQ(console::current_screen().cursor_row(), 2);
}

// The 20 digits beyond the maximum stay pending. If skip_line left them, read_number would meet
// them instead of the 7.
TEST_F(ConsoleRead, TextStopsAtTheMaximumAndSkipLineDropsTheRest) {
    const std::string first_hundred(100, 'a');
    terminal.type(first_hundred + "12345678901234567890\n7\n");
    EXPECT_EQ(console::read_text(100), first_hundred);
    console::skip_line();
    EXPECT_EQ(console::read_number(), 7);
}

TEST_F(ConsoleRead, TextIsCodePage866) {
    terminal.type("Ёлкина Мария\n");
    EXPECT_EQ(console::read_text(30), "Ёлкина Мария"_cp866);
}

// The second read returns empty at once because the line end is still pending. Only after
// skip_line takes it does a read ask the terminal for more keys and run out of script.
TEST_F(ConsoleRead, TextLeavesTheLineEndInPlace) {
    terminal.type("abc\n");
    EXPECT_EQ(console::read_text(10), "abc");
    EXPECT_EQ(console::read_text(10), "");
    console::skip_line();
    EXPECT_THROW(console::read_text(10), script_exhausted);
}

TEST_F(ConsoleRead, TextOfAnEmptyLineIsEmpty) {
    terminal.type("\nnext\n");
    EXPECT_EQ(console::read_text(10), "");
    console::skip_line();
    EXPECT_EQ(console::read_text(10), "next");
}

TEST_F(ConsoleRead, TextAfterANumberIsTheRestOfItsLine) {
    terminal.type("3\nignored\n");
    EXPECT_EQ(console::read_number(), 3);
    EXPECT_EQ(console::read_text(10), "");
    // "ignored" was never taken from the terminal: the empty text came from the pending line end
    // behind the 3.
    EXPECT_TRUE(terminal.keys_left());
}

TEST_F(ConsoleRead, SkipLineWithNothingPendingWaitsForANewLine) {
    EXPECT_THROW(console::skip_line(), script_exhausted);
}

TEST_F(ConsoleRead, SkipLineWithNothingPendingConsumesOneWholeLine) {
    terminal.type("anything at all\n5\n");
    console::skip_line();
    EXPECT_EQ(console::read_number(), 5);
}

TEST_F(ConsoleRead, SkipLineDropsOnlyTheCurrentLine) {
    terminal.type("1 2 3\n4\n");
    EXPECT_EQ(console::read_number(), 1);
    console::skip_line();
    EXPECT_EQ(console::read_number(), 4);
}

// The 126-character limit on a typed line holds even when the caller allows 255. The kept line end
// makes the second read empty rather than a wait for new keys.
TEST_F(ConsoleRead, LineLongerThan126IsCutAndItsLineEndKept) {
    terminal.type(std::string(200, 'z') + "\n");
    EXPECT_EQ(console::read_text(255), std::string(126, 'z'));
    EXPECT_EQ(console::read_text(255), "");
}

// The report goes to standard output; a death test sees only standard error.
void send_standard_output_to_standard_error() {
    std::fflush(stdout);  // what the test runner still holds belongs to the real output
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

class NotAnInteger : public ConsoleRead, public ::testing::WithParamInterface<const char*> {};

// The caller's path gives the 0043 and its line number is printed as four hexadecimal digits. The
// pattern has no end anchor, so the text after "registratura: " is left open.
TEST_P(NotAnInteger, StopsWithCode106AtTheCallersPlace) {
    terminal.type(GetParam());
    const stop::source_place caller{"/build/src/operations/edit_record.cpp", 0x00A2};
    EXPECT_EXIT(
        {
            send_standard_output_to_standard_error();
            console::read_number(caller);
        },
        ::testing::ExitedWithCode(106), "^Runtime error 106 at 0043:00A2\\.\r\nregistratura: ");
}

// Letters after digits, one more than the largest 32-bit integer, a sign or $ without digits, two
// signs, and a letter that is no hexadecimal digit. The second case also skips an empty line and
// blanks first.
INSTANTIATE_TEST_SUITE_P(Tokens, NotAnInteger,
                         ::testing::Values("12abc\n", "\n  2147483648\n", "-\n", "$\n", "+-5\n",
                                           "$g\n"));

// With no argument the place comes from the call itself. The pattern accepts any four hexadecimal
// digits for the line, so moving this test does not break it.
TEST_F(ConsoleRead, NonIntegerTokenIsReportedWhereReadNumberWasCalled) {
    terminal.type("12abc\n");
    // This file has no number of its own, so the place reads 0000 rather than console.cpp's 0002.
    EXPECT_EXIT(
        {
            send_standard_output_to_standard_error();
            console::read_number();
        },
        ::testing::ExitedWithCode(106),
        "^Runtime error 106 at 0000:[0-9A-F]{4}\\.\r\nregistratura: ");
}

}  // namespace

// ---- The keys that move a listing, while a line is taken ----

namespace {

class ListingKeys : public ConsoleRead {};

TEST_F(ListingKeys, GoToTheHandlerAndLeaveTheLineAndTheCursorAsTyped) {
    std::vector<console::key_kind> handed;
    // The handler deliberately moves the cursor and changes the colour, as a redraw would. The
    // read must restore both before it echoes the next key.
    const console::listing_keys_scope scope([&](console::key_kind kind) {
        handed.push_back(kind);
        console::clear_row(1);
        console::go_to(1, 1);
        console::set_text_color(console::yellow);
        console::write_text("redrawn");
    });
    console::go_to(5, 10);
    console::set_text_color(console::light_cyan);
    terminal.type("ab");
    terminal.press(console::key_kind::page_up);
    terminal.press(console::key_kind::find);
    terminal.type("c\n");
    EXPECT_EQ(console::read_text(126), "abc");
    EXPECT_EQ(handed, (std::vector{console::key_kind::page_up, console::key_kind::find}));
    EXPECT_EQ(shown_row(1), "redrawn");
    // Typing starts at column 5, so "c", typed after both redraws, belongs at column 7. The low
    // four bits of its attribute hold the text colour.
    EXPECT_EQ(shown_row(10), "    abc");
    EXPECT_EQ(console::current_screen().at(7, 10).attribute & 0x0F, console::light_cyan);
}

// The inner block ends the scope before any key is read, so a handler that outlived its scope
// would reach FAIL.
TEST_F(ListingKeys, AreIgnoredWithoutAHandler) {
    {
        const console::listing_keys_scope scope([](console::key_kind) { FAIL(); });
    }
    terminal.type("a");
    terminal.press(console::key_kind::line_down);
    terminal.press(console::key_kind::last_page);
    terminal.type("b\n");
    EXPECT_EQ(console::read_text(126), "ab");
}

// Row 25 is the bottom row, where an echoed line end would scroll the screen. Esc gives nullopt,
// which a caller can tell from an empty line.
TEST_F(ListingKeys, AShortLineEndsWithoutALineEndAndEscGivesItUp) {
    console::go_to(1, 25);
    terminal.type("Иван");
    terminal.press(console::key_kind::page_down);
    terminal.type("ов\n");
    EXPECT_EQ(console::read_short_line(72), "Иванов"_cp866);
    EXPECT_EQ(console::current_screen().cursor_row(), 25) << "nothing scrolled";
    EXPECT_EQ(shown_row(25), "Иванов");
    terminal.type("xyz");
    terminal.press(console::key_kind::escape);
    EXPECT_EQ(console::read_short_line(72), std::nullopt);
}

TEST_F(ListingKeys, AShortLineHoldsNoMoreThanItsMaximum) {
    console::go_to(1, 25);
    terminal.type("abcdef\n");
    EXPECT_EQ(console::read_short_line(4), "abcd");
}

}  // namespace
