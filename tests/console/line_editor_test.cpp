#include "console/line_editor.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console/console.hpp"
#include "console/terminal_port.hpp"
#include "support/scripted_terminal.hpp"
#include "text/cp866.hpp"

namespace {

using console::key;
using console::key_kind;
using namespace text::literals;

// Each test gets a blank screen and an editor whose first line has already begun.
class LineEditor : public ::testing::Test {
  protected:
    LineEditor() { editor.begin_line(); }

    // Types code page 866 bytes, one key each.
    void type(std::string_view bytes) {
        for (const char byte : bytes) {
            editor.accept(key{key_kind::character, static_cast<std::uint8_t>(byte)}, screen);
        }
    }

    // Gives the result of the last accept, so a repeated press reports whether the line has ended
    // after the final key.
    bool press(key_kind kind, int times = 1) {
        bool ended = false;
        for (int i = 0; i < times; ++i) {
            ended = editor.accept(key{kind}, screen);
        }
        return ended;
    }

    // A whole line ended with Enter, then a fresh line begun.
    void enter_line(std::string_view bytes) {
        type(bytes);
        press(key_kind::enter);
        editor.begin_line();
    }

    // Trailing blanks are cut, including one that belongs to a prompt: "> " reads back as ">".
    // Tests with a prompt therefore check the cursor column as well. On a blank row npos + 1 is 0
    // and the whole text is erased.
    std::string row(int number) const {
        std::string text = testing_support::screen_row(screen, number);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    std::string line() const { return std::string(editor.line()); }

    console::screen_model screen;
    console::line_editor editor;
};

TEST_F(LineEditor, TypedCharactersAreShownAndStored) {
    screen.write("? ");
    type("Иванов И.И."_cp866);
    EXPECT_EQ(line(), "Иванов И.И."_cp866);
    EXPECT_EQ(row(1), "? Иванов И.И.");
    EXPECT_EQ(screen.cursor_column(), 14);
}

// The 224 bytes do not fit in one line of 126, so they are typed as two, the second holding the
// remaining 98. Byte 0x7F is among them: erasing is a key kind, not a byte value.
TEST_F(LineEditor, EveryByteFrom32To255IsACharacter) {
    std::string all;
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        all.push_back(static_cast<char>(byte));
    }
    type(all.substr(0, console::line_editor::max_length));
    EXPECT_EQ(line(), all.substr(0, console::line_editor::max_length));
    editor.begin_line();
    type(all.substr(console::line_editor::max_length));
    EXPECT_EQ(line(), all.substr(console::line_editor::max_length));
}

// The four surplus characters are not echoed either: 126 = 80 + 46, so the cursor stops at column
// 47 of row 2.
TEST_F(LineEditor, CharactersBeyond126AreIgnored) {
    type(std::string(130, 'x'));
    EXPECT_EQ(line(), std::string(126, 'x'));
    EXPECT_EQ(row(1), std::string(80, 'x'));
    EXPECT_EQ(row(2), std::string(46, 'x'));
    EXPECT_EQ(screen.cursor_column(), 47);
    EXPECT_EQ(screen.cursor_row(), 2);
}

// One erase frees one place, which y takes; z finds the line full again.
TEST_F(LineEditor, AFullLineTakesACharacterAgainAfterAnErase) {
    type(std::string(126, 'x') + "ignored");
    press(key_kind::erase_char);
    type("yz");
    EXPECT_EQ(line(), std::string(125, 'x') + "y");
}

// The line end does not count towards the 126 characters, so a full line still takes its CR LF and
// is 128 bytes long. Its echo fills row 1 and part of row 2, so Enter leads to row 3.
TEST_F(LineEditor, PastedThousandCharactersEndAsA126CharacterLine) {
    std::string pasted;
    for (int i = 0; i < 1000; ++i) {
        pasted.push_back(static_cast<char>('a' + i % 26));
    }
    type(pasted);
    EXPECT_TRUE(press(key_kind::enter));
    EXPECT_EQ(line(), pasted.substr(0, 126) + "\r\n");
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_EQ(screen.cursor_row(), 3);
}

TEST_F(LineEditor, FullLineIsRecalledWholeOnTheNextLine) {
    const std::string full(126, 'q');
    enter_line(full);
    press(key_kind::recall_rest);
    EXPECT_EQ(line(), full);
    press(key_kind::recall_char);
    EXPECT_EQ(line(), full);
}

TEST_F(LineEditor, EraseCharRemovesTheLastCharacterFromScreenAndLine) {
    screen.write("> ");
    type("abc");
    press(key_kind::erase_char);
    EXPECT_EQ(line(), "ab");
    EXPECT_EQ(row(1), "> ab");
    EXPECT_EQ(screen.cursor_column(), 5);
    type("Z");
    EXPECT_EQ(line(), "abZ");
    EXPECT_EQ(row(1), "> abZ");
}

// The colour changes after typing, so 0x0E in the erased cell shows that a blank was written there
// in the current attribute.
TEST_F(LineEditor, EraseCharWritesBackspaceBlankBackspaceInTheCurrentAttribute) {
    type("ab");
    screen.set_text_color(14);
    press(key_kind::erase_char);
    EXPECT_EQ(screen.at(2, 1), (console::cell{' ', 0x0E}));
}

// The editor must not step back beyond its own first character, or it would eat the prompt.
TEST_F(LineEditor, EraseCharOnAnEmptyLineLeavesThePromptAlone) {
    screen.write("> ");
    press(key_kind::erase_char, 3);
    EXPECT_EQ(line(), "");
    EXPECT_EQ(row(1), ">");
    EXPECT_EQ(screen.cursor_column(), 3);
}

TEST_F(LineEditor, EraseLineRemovesEverythingTypedButNotThePrompt) {
    screen.write("? ");
    type("abc");
    press(key_kind::erase_line);
    EXPECT_EQ(line(), "");
    EXPECT_EQ(row(1), "?");
    EXPECT_EQ(screen.cursor_column(), 3);
}

TEST_F(LineEditor, EscErasesTheLineAsCtrlADoes) {
    screen.write("? ");
    type("abc");
    press(key_kind::escape);
    EXPECT_EQ(line(), "");
    EXPECT_EQ(row(1), "?");
    EXPECT_EQ(screen.cursor_column(), 3);
}

// Erasing moves the position back but keeps the bytes, so recall can copy them again even within
// the same line.
TEST_F(LineEditor, RecallRestBringsBackAnErasedLine) {
    type("abc");
    press(key_kind::erase_line);
    press(key_kind::recall_rest);
    EXPECT_EQ(line(), "abc");
    EXPECT_EQ(row(1), "abc");
}

// Each press copies the one byte stored at the current position. The echo is on row 2 because
// Enter ended row 1.
TEST_F(LineEditor, RecallCharBringsBackOneCharacterOfThePreviousLine) {
    enter_line("hello");
    press(key_kind::recall_char);
    EXPECT_EQ(line(), "h");
    press(key_kind::recall_char);
    EXPECT_EQ(line(), "he");
    EXPECT_EQ(row(2), "he");
}

// The first press gives h, recall_rest adds ello and stops before the stored CR. Further recalls
// must not copy the line end into the text; Enter adds it anew.
TEST_F(LineEditor, RecallRestBringsBackThePreviousLineAndStopsAtItsLineEnd) {
    enter_line("hello");
    press(key_kind::recall_char);
    press(key_kind::recall_rest);
    EXPECT_EQ(line(), "hello");
    press(key_kind::recall_rest);
    press(key_kind::recall_char);
    EXPECT_EQ(line(), "hello");
    EXPECT_EQ(row(2), "hello");
    EXPECT_TRUE(press(key_kind::enter));
    EXPECT_EQ(line(), "hello\r\n");
}

TEST_F(LineEditor, RecallContinuesThePreviousLineBehindWhatIsTyped) {
    enter_line("Петров"_cp866);
    type("Пе"_cp866);
    press(key_kind::recall_rest);
    EXPECT_EQ(line(), "Петров"_cp866);
}

// The letters j and a overwrite h and e. After two erases the position is 0 again, so recall
// copies ja and then the untouched llo.
TEST_F(LineEditor, CharacterTypedInThisLineWinsEvenIfErased) {
    enter_line("hello");
    type("ja");
    press(key_kind::erase_char, 2);
    press(key_kind::recall_rest);
    EXPECT_EQ(line(), "jallo");
    EXPECT_EQ(row(2), "jallo");
}

// Seven characters replace ab and its CR LF. After five erases the position is 2, and recall runs
// on to 7, not to the older line's end.
TEST_F(LineEditor, RecallReachesAsFarAsThisLineReached) {
    enter_line("ab");
    type("abcdefg");  // overwrites the previous line's line end
    press(key_kind::erase_char, 5);
    press(key_kind::recall_rest);
    EXPECT_EQ(line(), "abcdefg");
}

// The previous line was only two characters long when entered, but it had reached 8, and that
// reach still bounds the recall.
TEST_F(LineEditor, RecallReachesAsFarAsThePreviousLineReachedBeforeItsErases) {
    type("abcdefgh");
    press(key_kind::erase_char, 6);
    press(key_kind::enter);  // the buffer holds "ab", CR LF, "efgh"
    editor.begin_line();
    type("abXY");  // overwrites the previous line's line end
    press(key_kind::recall_rest);
    EXPECT_EQ(line(), "abXYefgh");
}

// The line xy with its CR LF reaches position 4, and so does xyzw. The older efgh still lies
// behind that point and must not come back.
TEST_F(LineEditor, RecallStopsAtTheFurthestPlaceEitherLineReached) {
    enter_line("abcdefgh");
    enter_line("xy");  // the buffer now holds "xy", CR LF, then "efgh" of the older line
    type("xyzw");
    press(key_kind::recall_rest);
    press(key_kind::recall_char);
    EXPECT_EQ(line(), "xyzw");
}

TEST_F(LineEditor, RecallOnTheFirstLineFindsNothing) {
    press(key_kind::recall_char);
    press(key_kind::recall_rest);
    EXPECT_EQ(line(), "");
    EXPECT_EQ(screen.cursor_column(), 1);
}

// The empty line puts CR LF over the a and b of abc, so recall meets the line end at position 0
// and never reaches the c.
TEST_F(LineEditor, RecallAfterAnEmptyPreviousLineFindsItsLineEnd) {
    enter_line("abc");
    enter_line("");
    press(key_kind::recall_rest);
    EXPECT_EQ(line(), "");
}

struct ignored_case {
    const char* name;
    key typed;
};

void PrintTo(const ignored_case& c, std::ostream* out) {
    *out << c.name;
}

class LineEditorIgnores : public LineEditor, public ::testing::WithParamInterface<ignored_case> {};

// Typing c afterwards shows that the ignored key did not disturb the position within the line.
TEST_P(LineEditorIgnores, KeyChangesNeitherLineNorScreen) {
    type("ab");
    EXPECT_FALSE(editor.accept(GetParam().typed, screen));
    type("c");
    EXPECT_EQ(line(), "abc");
    EXPECT_EQ(row(1), "abc");
    EXPECT_EQ(screen.cursor_column(), 4);
    EXPECT_EQ(screen.bells(), 0u);
}

// All but the first arrive as characters with a byte below 0x20. Such a byte has no editing
// effect: 0x0D as a character does not end the line, because only the key kind does.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditorIgnores,
    ::testing::Values(ignored_case{"OtherKey", key{key_kind::ignored}},
                      ignored_case{"CtrlZ", key{key_kind::character, 0x1A}},
                      ignored_case{"CtrlC", key{key_kind::character, 0x03}},
                      ignored_case{"Bell", key{key_kind::character, 0x07}},
                      ignored_case{"Tab", key{key_kind::character, 0x09}},
                      ignored_case{"CarriageReturnByte", key{key_kind::character, 0x0D}},
                      ignored_case{"EscapeByte", key{key_kind::character, 0x1B}},
                      ignored_case{"NulByte", key{key_kind::character, 0x00}}),
    [](const ::testing::TestParamInfo<ignored_case>& info) { return info.param.name; });

TEST_F(LineEditor, EnterStoresTheLineEndAndGoesToTheNextRow) {
    screen.go_to(10, 4);
    type("42");
    EXPECT_TRUE(press(key_kind::enter));
    EXPECT_EQ(line(), "42\r\n");
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_EQ(screen.cursor_row(), 5);
}

TEST_F(LineEditor, EnterOnTheLastRowScrolls) {
    screen.go_to(1, 25);
    type("42");
    press(key_kind::enter);
    EXPECT_EQ(row(24), "42");
    EXPECT_EQ(screen.cursor_row(), 25);
}

// After Enter, accept keeps returning true and drops the key until begin_line is called, so the
// finished line can still be read.
TEST_F(LineEditor, KeysAfterEnterChangeNothing) {
    type("ok");
    press(key_kind::enter);
    EXPECT_TRUE(editor.accept(key{key_kind::character, 'x'}, screen));
    EXPECT_TRUE(press(key_kind::erase_line));
    EXPECT_EQ(line(), "ok\r\n");
    EXPECT_EQ(row(2), "");
}

TEST_F(LineEditor, NewLineStartsEmpty) {
    enter_line("previous");
    EXPECT_EQ(line(), "");
}

// Three erases leave Сидо, and ова overwrites the old ров. The erased line is then recalled with
// the new letters, not the original ones. The terminal is typed to in UTF-8, while read_text
// returns code page 866.
TEST(LineEntryThroughConsole, ReadTextShowsAndReturnsTheEditedLine) {
    testing_support::scripted_terminal terminal;
    console::write_text("Ф.И.О.: "_cp866);
    terminal.type("Сидоров");
    terminal.press(key_kind::erase_char, 3);
    terminal.type("ова");
    terminal.press(key_kind::erase_line);
    terminal.press(key_kind::recall_rest);
    terminal.type("\n");
    EXPECT_EQ(console::read_text(40), "Сидоова"_cp866);
    EXPECT_EQ(testing_support::shown_row(1), "Ф.И.О.: Сидоова");
    EXPECT_EQ(console::current_screen().cursor_row(), 2);
    EXPECT_FALSE(terminal.keys_left());
}

// All keys are queued up front. skip_line finishes the first line, so the second number comes from
// the recalled one.
TEST(LineEntryThroughConsole, ThePreviousLineIsRecalledAcrossReads) {
    testing_support::scripted_terminal terminal;
    terminal.type("1984\n");
    terminal.press(key_kind::recall_rest);
    terminal.type("\n");
    EXPECT_EQ(console::read_number(), 1984);
    console::skip_line();
    EXPECT_EQ(console::read_number(), 1984);
}

// Two letters and Enter make three waits; more paints than that are allowed.
TEST(LineEntryThroughConsole, EveryWaitForAKeyIsPrecededByAPaint) {
    testing_support::scripted_terminal terminal;
    terminal.type("ab\n");
    console::skip_line();
    EXPECT_GE(terminal.paints(), 3);
}

}  // namespace
