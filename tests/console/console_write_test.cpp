#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "console/console.hpp"
#include "console/terminal_port.hpp"
#include "support/scripted_terminal.hpp"
#include "text/cp866.hpp"

namespace {

using namespace text::literals;
using testing_support::shown_row;
using testing_support::utf8_from_cp866;

class ConsoleWrite : public ::testing::Test {
  protected:
    static const console::screen_model& screen() { return console::current_screen(); }

    testing_support::scripted_terminal terminal;
};

struct text_case {
    std::string_view text;  // code page 866
    int width;
    std::size_t leading_spaces;
};

void PrintTo(const text_case& c, std::ostream* out) {
    *out << "text of " << c.text.size() << " bytes, width " << c.width;
}

class WriteTextAlignment : public ConsoleWrite, public ::testing::WithParamInterface<text_case> {};

TEST_P(WriteTextAlignment, PadsOnTheLeftUpToTheWidth) {
    const text_case& sample = GetParam();
    console::write_text(sample.text, sample.width);
    const std::string expected =
        std::string(sample.leading_spaces, ' ') + utf8_from_cp866(sample.text);
    // Trailing blanks are cut from the expected text. If it is all blanks, find_last_not_of gives
    // npos, npos + 1 wraps to 0 and the result is empty. The cursor check below then proves the
    // padding: an empty text at width 3 ends at column 4.
    EXPECT_EQ(shown_row(1), expected.substr(0, expected.find_last_not_of(' ') + 1));
    EXPECT_EQ(screen().cursor_column(),
              static_cast<int>(sample.leading_spaces + sample.text.size()) + 1);
    EXPECT_EQ(screen().cursor_row(), 1);
}

constexpr std::string_view forty_characters = "Константинопольская-Соловьёва Анна-Мария"_cp866;
static_assert(forty_characters.size() == 40);

// The padding is the width minus the byte count, but not below zero: 32 - 6 = 26 and 7 - 6 = 1.
// Forty characters at width 32 are written whole, not cut.
INSTANTIATE_TEST_SUITE_P(
    Widths, WriteTextAlignment,
    ::testing::Values(text_case{"Иванов"_cp866, 32, 26},  // six characters, not twelve UTF-8 bytes
                      text_case{forty_characters, 32, 0}, text_case{"Иванов"_cp866, 0, 0},
                      text_case{"Иванов"_cp866, 6, 0}, text_case{"Иванов"_cp866, 7, 1},
                      text_case{"", 3, 3}, text_case{"", 0, 0}));

TEST_F(ConsoleWrite, PaddingIsWrittenInTheCurrentAttribute) {
    console::go_to(1, 1);
    console::write_text("x");
    console::set_text_color(console::yellow);
    console::go_to(1, 1);
    console::write_text("ab", 5);
    // Three padding blanks and two letters share the new attribute; the blank in column 1 shows
    // that padding overwrites the old x instead of skipping it.
    for (int column = 1; column <= 5; ++column) {
        EXPECT_EQ(screen().at(column, 1).attribute, 0x0E) << "column " << column;
    }
    EXPECT_EQ(screen().at(1, 1).character, ' ');
}

struct number_case {
    std::int32_t value;
    int width;
    std::string_view shown;
};

void PrintTo(const number_case& c, std::ostream* out) {
    *out << "value " << c.value << ", width " << c.width;
}

class WriteNumberAlignment : public ConsoleWrite,
                             public ::testing::WithParamInterface<number_case> {};

TEST_P(WriteNumberAlignment, WritesDecimalRightAligned) {
    const number_case& sample = GetParam();
    console::write_number(sample.value, sample.width);
    // The row is not trimmed here, because the leading blanks are what is tested. The cursor check
    // catches extra characters behind the expected ones.
    EXPECT_EQ(testing_support::screen_row(screen(), 1).substr(0, sample.shown.size()),
              sample.shown);
    EXPECT_EQ(screen().cursor_column(), static_cast<int>(sample.shown.size()) + 1);
}

constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();

// The magnitude of int32_min does not fit in int32_t, so plain negation would overflow. Its 11
// characters get one blank at width 12 and stay whole at width 5.
INSTANTIATE_TEST_SUITE_P(Values, WriteNumberAlignment,
                         ::testing::Values(number_case{-5, 9, "       -5"},
                                           number_case{int32_min, 0, "-2147483648"},
                                           number_case{int32_min, 12, " -2147483648"},
                                           number_case{int32_min, 5, "-2147483648"},
                                           number_case{int32_max, 0, "2147483647"},
                                           number_case{0, 3, "  0"}, number_case{42, 1, "42"},
                                           number_case{1980, 0, "1980"}));

TEST_F(ConsoleWrite, EndLineGoesToTheStartOfTheNextRow) {
    console::go_to(10, 3);
    console::end_line();
    EXPECT_EQ(screen().cursor_column(), 1);
    EXPECT_EQ(screen().cursor_row(), 4);
}

TEST_F(ConsoleWrite, EndLineOnTheLastRowScrolls) {
    console::go_to(5, 25);
    console::write_text("last");
    console::end_line();
    EXPECT_EQ(screen().cursor_column(), 1);
    EXPECT_EQ(screen().cursor_row(), 25);
    EXPECT_EQ(shown_row(24), "    last");
    EXPECT_EQ(shown_row(25), "");
}

TEST_F(ConsoleWrite, ScreenOperationsActOnTheConsoleScreen) {
    // Light green replaces the low four bits of 0x1F, giving 0x1A. The reset blanks the cells to
    // 0x07 yet makes 0x1F current again.
    const auto attached = console::attach(terminal, 0x1F);
    console::set_text_color(console::light_green);
    console::clear_screen();
    EXPECT_EQ(screen().at(80, 25), (console::cell{' ', 0x1A}));
    console::go_to(34, 23);
    console::write_text("нажмите enter"_cp866);
    EXPECT_EQ(shown_row(23), std::string(33, ' ') + "нажмите enter");
    console::reset_text_mode();
    EXPECT_EQ(screen().at(34, 23), (console::cell{' ', 0x07}));
    EXPECT_EQ(screen().attribute(), 0x1F);
}

TEST_F(ConsoleWrite, StoredTextShowsItsControlBytesAlignedLikeWriteText) {
    // Eight bytes at width 10 take two blanks, so the bar lands in column 11 before its carriage
    // return moves the cursor back.
    console::write_stored_text("a\rb\nc\bd\a", 10);
    console::write_text("|\r");
    EXPECT_EQ(shown_row(1), "  a♪b◙c◘d•|");
    EXPECT_EQ(screen().cursor_column(), 1) << "the program's own texts keep the write rules";
    EXPECT_EQ(screen().bells(), 0u);
}

TEST_F(ConsoleWrite, WritesAloneDoNotPaint) {
    console::write_text("prompt");
    console::end_line();
    EXPECT_EQ(terminal.paints(), 0);
}

}  // namespace
