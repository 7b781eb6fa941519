/*
 * Exercises screen_model, a grid of 80 by 25 cells with a cursor, a current attribute and a bell
 * count, without any terminal. The tests write text and control bytes, then check cells, cursor
 * and colours, with most attention to wrapping and scrolling at the edges. Some compare two models
 * that received the same bytes by different calls, since write and put_repeated have to match a
 * series of single puts. Columns and rows count from 1.
 */
#include "console/screen_model.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/scripted_terminal.hpp"

namespace {

using console::screen_model;
using testing_support::screen_row;

// An attribute holds the text colour in its low four bits and the background above them: 0x1E is
// colour 14 on background 1.
constexpr std::uint8_t yellow_on_black = 0x0E;
constexpr std::uint8_t white_on_blue = 0x1F;

// For a blank row find_last_not_of gives npos, npos + 1 wraps to 0 and erase(0) leaves an empty
// string.
std::string trimmed_row(const screen_model& screen, int row) {
    std::string text = screen_row(screen, row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

void expect_cursor(const screen_model& screen, int column, int row) {
    EXPECT_EQ(screen.cursor_column(), column);
    EXPECT_EQ(screen.cursor_row(), row);
}

void expect_whole_screen(const screen_model& screen, console::cell expected) {
    for (int row = 1; row <= console::screen_rows; ++row) {
        for (int column = 1; column <= console::screen_columns; ++column) {
            // ASSERT leaves this helper at the first wrong cell, so a bad fill gives one message
            // instead of up to 2000. The calling test goes on.
            ASSERT_EQ(screen.at(column, row), expected) << "at (" << column << ", " << row << ")";
        }
    }
}

void expect_row_attribute(const screen_model& screen, int row, std::uint8_t attribute) {
    for (int column = 1; column <= console::screen_columns; ++column) {
        ASSERT_EQ(screen.at(column, row).attribute, attribute) << "column " << column;
    }
}

TEST(ScreenModelWrite, CharacterGoesAtTheCursorInTheCurrentAttribute) {
    screen_model screen;
    screen.set_text_color(14);
    screen.go_to(10, 5);
    screen.write("ab");
    EXPECT_EQ(screen.at(10, 5), (console::cell{'a', yellow_on_black}));
    EXPECT_EQ(screen.at(11, 5), (console::cell{'b', yellow_on_black}));
    // The cell behind the text keeps its old colours: setting a colour changes no cell by itself.
    EXPECT_EQ(screen.at(12, 5), (console::cell{' ', console::light_grey_on_black}));
    expect_cursor(screen, 12, 5);
}

TEST(ScreenModelWrite, WrapsAfterColumn80ToColumn1OfTheNextRow) {
    screen_model screen;
    screen.go_to(79, 3);
    screen.write("xyz");
    EXPECT_EQ(screen.at(79, 3).character, 'x');
    EXPECT_EQ(screen.at(80, 3).character, 'y');
    EXPECT_EQ(screen.at(1, 4).character, 'z');
    expect_cursor(screen, 2, 4);
}

// The cursor wraps as soon as column 80 is filled, not when the next character comes. The CR LF
// then starts from row 2 and leaves it empty.
TEST(ScreenModelWrite, RowWrittenToItsLastColumnThenLineEndLeavesOneEmptyRow) {
    screen_model screen;
    screen.write(std::string(80, '#'));
    expect_cursor(screen, 1, 2);
    screen.write("\r\nnext");
    EXPECT_EQ(trimmed_row(screen, 1), std::string(80, '#'));
    EXPECT_EQ(trimmed_row(screen, 2), "");
    EXPECT_EQ(trimmed_row(screen, 3), "next");
}

// CR and LF are independent moves: CR changes only the column, and LF, tested next, only the row.
// A new line needs both.
TEST(ScreenModelWrite, CarriageReturnGoesToColumn1OfTheSameRow) {
    screen_model screen;
    screen.go_to(40, 7);
    screen.put('\r');
    expect_cursor(screen, 1, 7);
}

TEST(ScreenModelWrite, LineFeedGoesOneRowDownInTheSameColumn) {
    screen_model screen;
    screen.go_to(40, 7);
    screen.put('\n');
    expect_cursor(screen, 40, 8);
}

TEST(ScreenModelWrite, BackspaceMovesLeftWithoutErasing) {
    screen_model screen;
    screen.write("abc\b");
    expect_cursor(screen, 3, 1);
    EXPECT_EQ(screen.at(3, 1).character, 'c');
}

// Surplus backspaces are dropped; they do not go back to the end of the row above.
TEST(ScreenModelWrite, BackspaceStopsAtColumn1) {
    screen_model screen;
    screen.go_to(2, 6);
    screen.write("\b\b\b");
    expect_cursor(screen, 1, 6);
}

TEST(ScreenModelWrite, BellSoundsWithoutMovingOrWriting) {
    screen_model screen;
    screen.go_to(5, 5);
    screen.write("\a\a");
    EXPECT_EQ(screen.bells(), 2u);
    expect_cursor(screen, 5, 5);
    EXPECT_EQ(screen.at(5, 5).character, ' ');
}

// Row n + 1 moves to row n, the old row 1 is lost, and the cursor keeps its column 7.
TEST(ScreenModelScroll, LineFeedOnTheLastRowScrollsEverythingUp) {
    screen_model screen;
    for (int row = 1; row <= console::screen_rows; ++row) {
        screen.go_to(1, row);
        screen.write("row " + std::to_string(row));
    }
    screen.go_to(7, 25);
    screen.put('\n');
    expect_cursor(screen, 7, 25);
    for (int row = 1; row < console::screen_rows; ++row) {
        EXPECT_EQ(trimmed_row(screen, row), "row " + std::to_string(row + 1));
    }
    EXPECT_EQ(trimmed_row(screen, 25), "");
}

// Writing a into the last cell wraps at once and scrolls, so a ends up on row 24 and b starts the
// new row 25.
TEST(ScreenModelScroll, WrapBelowTheLastRowScrolls) {
    screen_model screen;
    screen.go_to(1, 1);
    screen.write("top");
    screen.go_to(80, 25);
    screen.write("ab");
    EXPECT_EQ(screen.at(80, 24).character, 'a');
    EXPECT_EQ(screen.at(1, 25).character, 'b');
    EXPECT_EQ(trimmed_row(screen, 1), "");
    expect_cursor(screen, 2, 25);
}

// The colour is changed without clearing, so the two attributes can be told apart. The new row is
// filled with the current 0x1E, while column 4 of the scrolled row, behind "old", still has the
// 0x1F it was created with.
TEST(ScreenModelScroll, NewBottomRowIsBlankInTheCurrentAttribute) {
    screen_model screen(white_on_blue);
    screen.set_text_color(14);
    screen.go_to(1, 25);
    screen.write("old\n");
    expect_row_attribute(screen, 25, 0x1E);
    EXPECT_EQ(trimmed_row(screen, 25), "");
    EXPECT_EQ(screen.at(1, 24).attribute, 0x1E);
    EXPECT_EQ(screen.at(4, 24).attribute, white_on_blue);
}

TEST(ScreenModelScroll, ThousandLinesLeaveTheLastOnesInOrder) {
    screen_model screen;
    for (int line = 1; line <= 1000; ++line) {
        screen.write("line " + std::to_string(line) + "\r\n");
    }
    for (int row = 1; row < console::screen_rows; ++row) {
        EXPECT_EQ(trimmed_row(screen, row), "line " + std::to_string(976 + row));
    }
    EXPECT_EQ(trimmed_row(screen, 25), "");
    expect_cursor(screen, 1, 25);
}

TEST(ScreenModelScroll, LongTextWrappingOverManyScreensKeepsTheLastRows) {
    screen_model screen;
    // 1000 rows of 80 characters each, row n filled with the letter n mod 26.
    for (int row = 0; row < 1000; ++row) {
        screen.write(std::string(80, static_cast<char>('a' + row % 26)));
    }
    // Rows are numbered from 0 here, so the last is 999 and stands on row 24: 975 + 24. No line
    // ends are written; the wrap after the last character alone empties row 25.
    for (int row = 1; row < console::screen_rows; ++row) {
        EXPECT_EQ(trimmed_row(screen, row),
                  std::string(80, static_cast<char>('a' + (975 + row) % 26)));
    }
    EXPECT_EQ(trimmed_row(screen, 25), "");
}

TEST(ScreenModelScreen, ClearScreenBlanksInTheCurrentAttributeAndHomesTheCursor) {
    screen_model screen(white_on_blue);
    screen.write("some text");
    screen.go_to(30, 20);
    screen.set_text_color(10);
    screen.clear_screen();
    expect_whole_screen(screen, console::cell{' ', 0x1A});
    expect_cursor(screen, 1, 1);
}

// Starting from row 1, thirty line ends scroll six times. The clear must make row 1 the place for
// the next text whatever was scrolled before.
TEST(ScreenModelScreen, ClearScreenAfterScrollingStartsAtTheTopRow) {
    screen_model screen;
    for (int line = 0; line < 30; ++line) {
        screen.write("x\r\n");
    }
    screen.clear_screen();
    screen.write("first");
    EXPECT_EQ(trimmed_row(screen, 1), "first");
    EXPECT_EQ(trimmed_row(screen, 2), "");
}

TEST(ScreenModelScreen, GoToInsideTheScreenMovesTheCursor) {
    screen_model screen;
    screen.go_to(80, 25);
    expect_cursor(screen, 80, 25);
    screen.go_to(1, 1);
    expect_cursor(screen, 1, 1);
}

// A bad position is dropped whole, not clamped to the edge. With {0, 5} the valid row is not used
// either, so the cursor stays at (12, 13).
TEST(ScreenModelScreen, GoToOutsideTheScreenIsIgnored) {
    const std::pair<int, int> outside[] = {{0, 5},   {81, 5}, {5, 0},  {5, 26},
                                           {-1, -1}, {0, 0},  {81, 26}};
    for (const auto& [column, row] : outside) {
        screen_model screen;
        screen.go_to(12, 13);
        screen.go_to(column, row);
        expect_cursor(screen, 12, 13);
    }
}

// Only the low four bits change: 0x1F becomes 0x1E with colour 14 and 0x10 with colour 0.
TEST(ScreenModelColour, SetTextColorKeepsTheBackground) {
    screen_model screen(white_on_blue);
    screen.set_text_color(14);
    EXPECT_EQ(screen.attribute(), 0x1E);
    screen.set_text_color(0);
    EXPECT_EQ(screen.attribute(), 0x10);
}

// The top bit of a text mode attribute is the blink bit. It is masked off at construction, 0xF1 &
// 0x7F = 0x71, so colours set later cannot bring it back: colour 11 gives 0x7B.
TEST(ScreenModelColour, NormalAttributeAndColoursNeverBlink) {
    screen_model screen(0xF1);
    EXPECT_EQ(screen.normal_attribute(), 0x71);
    EXPECT_EQ(screen.attribute(), 0x71);
    screen.set_text_color(11);
    EXPECT_EQ(screen.attribute(), 0x7B);
}

// The reset uses two attributes: the cells become light grey on black, while the current attribute
// returns to the normal 0x1F and drops colour 14.
TEST(ScreenModelColour, ResetTextModeIsLightGreyOnBlackEverywhereAndHomesTheCursor) {
    screen_model screen(white_on_blue);
    screen.set_text_color(14);
    screen.write("menu");
    screen.go_to(40, 20);
    screen.reset_text_mode();
    expect_whole_screen(screen, console::cell{' ', console::light_grey_on_black});
    expect_cursor(screen, 1, 1);
    EXPECT_EQ(screen.attribute(), white_on_blue);
}

// Because of that difference, new text stands in 0x1F on a black screen, and the cells beside and
// below it stay black.
TEST(ScreenModelColour, TextAfterResetCarriesTheNormalBackgroundOnlyUnderItsCharacters) {
    screen_model screen(white_on_blue);
    screen.reset_text_mode();
    screen.write("ab");
    EXPECT_EQ(screen.at(1, 1), (console::cell{'a', white_on_blue}));
    EXPECT_EQ(screen.at(2, 1), (console::cell{'b', white_on_blue}));
    EXPECT_EQ(screen.at(3, 1), (console::cell{' ', console::light_grey_on_black}));
    EXPECT_EQ(screen.at(1, 2), (console::cell{' ', console::light_grey_on_black}));
}

// Whole texts are stored run by run; the result must be exactly that of putting them byte by
// byte, wherever the cursor starts and whatever control bytes the text holds.
void expect_same_screen(const screen_model& left, const screen_model& right) {
    // Cursor and bells are compared as well as cells, since a control byte handled wrongly may
    // leave the cells alike.
    expect_cursor(left, right.cursor_column(), right.cursor_row());
    EXPECT_EQ(left.bells(), right.bells());
    for (int row = 1; row <= console::screen_rows; ++row) {
        for (int column = 1; column <= console::screen_columns; ++column) {
            ASSERT_EQ(left.at(column, row), right.at(column, row))
                << "at (" << column << ", " << row << ")";
        }
    }
}

TEST(ScreenModelWrite, WritingATextEqualsPuttingItsBytesOneByOne) {
    const std::string long_run(250, 'x');
    // The texts cover a plain run, runs of several rows, mixed control bytes, backspaces at the
    // left edge, and 2000 characters, which is a whole screen of 25 times 80.
    const std::string texts[] = {
        "abc",
        long_run,
        "ab\rcd\nef\bg\ah",
        std::string(79, 'y') + "\r\n" + long_run,
        "\b\b\b",
        std::string(2000, 'z') + "\n\n",
    };
    // Starting at row 24 brings the scroll within reach of the longer texts, and column 80 leaves
    // one cell before the first wrap.
    for (const int start_column : {1, 40, 80}) {
        for (const std::string& text : texts) {
            screen_model by_write(yellow_on_black);
            screen_model by_put(yellow_on_black);
            by_write.go_to(start_column, 24);
            by_put.go_to(start_column, 24);
            by_write.write(text);
            for (const char byte : text) {
                by_put.put(static_cast<std::uint8_t>(byte));
            }
            SCOPED_TRACE("start column " + std::to_string(start_column) + ", text of " +
                         std::to_string(text.size()) + " bytes");
            expect_same_screen(by_write, by_put);
        }
    }
}

TEST(ScreenModelWrite, RepeatedCharactersWrapAndScrollLikeSinglePuts) {
    // From column 77 four cells are left on the last row, so 5 is the first count here to wrap and
    // scroll. With 300, the four fill the row and 296 more follow, making four scrolls in all; 0
    // must change nothing.
    for (const int count : {0, 1, 5, 80, 81, 300}) {
        screen_model repeated(white_on_blue);
        screen_model single(white_on_blue);
        repeated.go_to(77, 25);
        single.go_to(77, 25);
        repeated.put_repeated('#', count);
        for (int i = 0; i < count; ++i) {
            single.put('#');
        }
        SCOPED_TRACE("count " + std::to_string(count));
        expect_same_screen(repeated, single);
    }
}

}  // namespace

namespace {

TEST(ScreenModelGlyphs, ControlBytesAreCharactersThatTakeOneCellEach) {
    screen_model screen(yellow_on_black);
    screen.go_to(5, 3);
    // Six bytes take six cells, from column 5 to 10. The cell keeps the raw byte, '\r' here, and
    // its glyph appears only when the row is turned into text.
    screen.write_glyphs("A\r\n\b\aB");
    EXPECT_EQ(trimmed_row(screen, 3), "    A♪◙◘•B");
    EXPECT_EQ(screen.at(6, 3), (console::cell{'\r', yellow_on_black}));
    expect_cursor(screen, 11, 3);
    EXPECT_EQ(screen.bells(), 0u);
    EXPECT_EQ(trimmed_row(screen, 4), "");
}

TEST(ScreenModelGlyphs, WrapAndScrollLikeCharacters) {
    screen_model screen;
    screen.go_to(78, 25);
    // Three line feed bytes fill columns 78 to 80 as glyphs. The wrap after the third causes the
    // one scroll, and z opens the new last row.
    screen.write_glyphs("\n\n\nz");
    EXPECT_EQ(trimmed_row(screen, 24), std::string(77, ' ') + "◙◙◙");
    EXPECT_EQ(trimmed_row(screen, 25), "z");
    expect_cursor(screen, 2, 25);
}

}  // namespace
