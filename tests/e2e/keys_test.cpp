// Keys as real terminals send them, end to end, with the terminal type set per case: the
// application keypad, sequences of other terminals or keys the type does not define, and a burst
// of typed-ahead keys with a byte that is not valid UTF-8.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"

namespace e2e {
namespace {

constexpr int choice_add = 5;
constexpr place name_answer{1, 2};

// The application keypad's keys as the terminal sends them.
constexpr std::string_view keypad_enter = "\x1BOM";
std::string keypad(std::string_view shown) {
    std::string sent;
    for (const char key : shown) {
        const std::string_view finals = "pqrstuvwxy";
        const std::string_view signs = "+-*/.,";
        const std::string_view sign_finals = "kmjonl";
        const char final_byte = key >= '0' && key <= '9'
                                    ? finals[static_cast<std::size_t>(key - '0')]
                                    : sign_finals[signs.find(key)];
        sent += std::string("\x1BO") + final_byte;
    }
    return sent;
}

class KeysTest : public program_test {
  protected:
    launch_options with_term(std::string_view type) const {
        launch_options options = in_directory();
        options.environment["TERM"] = std::string(type);
        return options;
    }

    // Starts on an empty "bol" under `type` and chooses addition: the name question waits.
    testing::AssertionResult at_the_name_question(std::string_view type) {
        write_bol("");
        if (auto menu = start_at_menu(with_term(type)); !menu) {
            return menu;
        }
        choose(choice_add);
        return session->wait_for_text_at(1, 1, question("укажите Ф.И.О.", 1));
    }

    // Waits until the answer row holds exactly `text` with the cursor behind it.
    testing::AssertionResult answer_shows(std::string_view text) {
        const place behind{name_answer.column + static_cast<int>(characters_in(text)),
                           name_answer.row};
        return session->wait_until(
            [&] {
                const screen_picture shown = session->screen();
                return shown.row_text(name_answer.row) == text && shown.cursor() == behind;
            },
            "the answer row holding \"" + std::string(text) + "\" with the cursor behind it");
    }

    // After the closing prompt of the addition: Enter, then leave through the menu.
    testing::AssertionResult close_and_leave(std::string_view enter = "\r") {
        if (auto prompt = wait_for_closing_prompt("нажмите ENTER"); !prompt) {
            return prompt;
        }
        session->type(enter);
        if (auto menu = session->wait_for_text("укажите цифру"); !menu) {
            return menu;
        }
        return leave();
    }
};

// ---- The application keypad ----

class KeypadUnder : public KeysTest, public testing::WithParamInterface<const char*> {};

// Every keypad key answers a question of the dialogue; its Enter ends each answer.
TEST_P(KeypadUnder, TypesDigitsSignsAndEnter) {
    ASSERT_TRUE(at_the_name_question(GetParam()));
    session->type("Ким");
    ASSERT_TRUE(answer_shows("Ким"));
    session->type(keypad_enter);
    ASSERT_TRUE(session->wait_for_text_at(1, 3, question("укажите год рождения", 1)));
    EXPECT_EQ(session->row_text(2), "Ким") << "nothing of the sequence was typed";
    session->type(keypad("1980"));
    ASSERT_TRUE(session->wait_for_text_at(1, 4, "1980"));
    session->type(keypad_enter);
    ASSERT_TRUE(session->wait_for_text_at(1, 5, question("укажите участок", 1)));
    session->type(keypad("-3") + std::string(keypad_enter));
    ASSERT_TRUE(session->wait_for_text_at(1, 7, question("укажите диагноз", 1)));
    session->type(keypad("+-*/.,0123456789") + std::string(keypad_enter));
    ASSERT_TRUE(close_and_leave(keypad_enter));
    EXPECT_EQ(read_bol(), patient("Ким", 1980, -3, "+-*/.,0123456789"));
    EXPECT_TRUE(terminal_restored(*session));
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeypadUnder,
                         testing::Values("tmux-256color", "xterm-256color", "screen", "linux"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

// ---- Sequences the terminal type does not define ----

struct foreign_sequence {
    const char* name;
    const char* bytes;
};

const foreign_sequence foreign_sequences[] = {
    {"XtermF5", "\x1B[15~"},
    {"XtermCtrlLeft", "\x1B[1;5D"},
    {"XtermShiftF1", "\x1B[1;2P"},
    {"BracketedPasteStart", "\x1B[200~"},
    {"BracketedPasteEnd", "\x1B[201~"},
    {"LinuxF1", "\x1B[[A"},
    {"LinuxF5", "\x1B[[E"},
    {"ApplicationCursorUp", "\x1BOA"},
    {"RxvtCtrlLeft", "\x1BOd"},
    {"AltShiftUp", "\x1B[1;4A"},
};

class ForeignSequence
    : public KeysTest,
      public testing::WithParamInterface<std::tuple<const char*, foreign_sequence>> {};

TEST_P(ForeignSequence, IsDroppedWholeAndTheLineHoldsOnlyTheTypedText) {
    const auto& [type, sequence] = GetParam();
    ASSERT_TRUE(at_the_name_question(type));
    session->type(std::string("ab") + sequence.bytes + "cd");
    ASSERT_TRUE(answer_shows("abcd"));
    session->type(std::string(sequence.bytes) + "e\r");
    ASSERT_TRUE(session->wait_for_text_at(1, 3, question("укажите год рождения", 1)));
    EXPECT_EQ(session->row_text(2), "abcde");
}

INSTANTIATE_TEST_SUITE_P(Terminals, ForeignSequence,
                         testing::Combine(testing::Values("linux", "xterm-256color"),
                                          testing::ValuesIn(foreign_sequences)),
                         [](const auto& info) {
                             std::string type = std::get<0>(info.param);
                             std::erase(type, '-');
                             return type + "_" + std::get<1>(info.param).name;
                         });

// A bracketed paste: the markers go, the pasted text and its Enters arrive as typed.
TEST_F(KeysTest, BracketedPasteTypesOnlyThePastedText) {
    ASSERT_TRUE(at_the_name_question("xterm-256color"));
    session->type("\x1B[200~Smith\r1950\r7\rflu\r\x1B[201~");
    ASSERT_TRUE(close_and_leave());
    EXPECT_EQ(read_bol(), patient("Smith", 1950, 7, "flu"));
}

// ---- Invalid bytes ----

class BadByteInABurst : public KeysTest, public testing::WithParamInterface<const char*> {};

// The whole patient typed ahead in one burst with a byte UTF-8 cannot hold: that byte alone is
// dropped, and the Enters after it end the answers.
TEST_P(BadByteInABurst, IsDroppedAloneAndTheKeysAfterItArrive) {
    ASSERT_TRUE(at_the_name_question("xterm-256color"));
    session->type(std::string("Smith") + GetParam() + "\r1950\r7\rflu\r");
    ASSERT_TRUE(close_and_leave());
    EXPECT_EQ(read_bol(), patient("Smith", 1950, 7, "flu"));
    EXPECT_TRUE(terminal_restored(*session));
}

INSTANTIATE_TEST_SUITE_P(Bytes, BadByteInABurst,
                         testing::Values("\xFF", "\xC0", "\x80", "\xD0", "\xE2\x82"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = "Byte";
                             for (const char* at = info.param; *at != '\0'; ++at) {
                                 constexpr std::string_view hex = "0123456789ABCDEF";
                                 const auto byte = static_cast<unsigned char>(*at);
                                 name += hex[byte >> 4];
                                 name += hex[byte & 0x0F];
                             }
                             return name;
                         });

// A bad byte inside a Cyrillic name leaves the letters on either side.
TEST_F(KeysTest, BadByteBetweenCyrillicLettersLeavesBoth) {
    ASSERT_TRUE(at_the_name_question("xterm-256color"));
    session->type("Ки\xFFм");
    ASSERT_TRUE(answer_shows("Ким"));
}

}  // namespace
}  // namespace e2e
