#pragma once
// Steps and checks shared by the tests of several desks on one "bol": the waiting line on row
// 25, the patient dialogue, and what the kernel's lock table tells about who waits for the file.

#include <filesystem>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"

namespace e2e {

inline constexpr std::string_view waiting_text = "файл bol занят другим рабочим местом, подождите";
inline constexpr std::string_view way_out_text = "Esc - в меню";
inline constexpr int waiting_row = 25;

// Starts a program on the title screen and passes it: the menu waits for a choice.
testing::AssertionResult at_menu(terminal_session& desk);

// Whether row 25 is the waiting line, every character light cyan: the text at its start, then
// either nothing or a blank, the whole seconds waited and " с"; blanks; "Esc - в меню" at the
// row's end.
testing::AssertionResult waiting_line_on(const screen_picture& shown);
// The seconds the waiting line shows, when it shows any.
std::optional<int> seconds_shown(const screen_picture& shown);

// Until the waiting line stands on row 25 and nothing else on the screen.
testing::AssertionResult waits_for_the_file(terminal_session& desk);
// Whether the desk shows nothing new for a while but the seconds of its waiting line.
testing::AssertionResult still_waiting(terminal_session& desk);
// Whether the desk's screen stays exactly as it is for a while.
testing::AssertionResult stays_as_it_is(terminal_session& desk);

// Answers the four questions about patient `number`.
testing::AssertionResult answer(terminal_session& desk, const patient_answers& answers, int number);
// Enter at an operation's closing prompt, then choice 7 at the menu: exit code 0.
testing::AssertionResult close_and_leave(terminal_session& desk, std::string_view prompt);
// Enter at an operation's closing prompt, and the menu alone on the screen after it.
testing::AssertionResult close_to_menu(terminal_session& desk, std::string_view prompt);
// Whether the screen is the main menu and nothing else, row 25 empty.
testing::AssertionResult menu_alone(const screen_picture& shown);

// Polls the kernel's lock table until exactly `count` lock requests wait for `file` (the lock on
// its records or the turnstile beyond them): how a test knows that a desk has begun to wait, or
// has given its wait up.
testing::AssertionResult waiting_for_file_is(const std::filesystem::path& file, int count);
// Polls until some process holds a lock on the records of `file`.
testing::AssertionResult file_held(const std::filesystem::path& file);

}  // namespace e2e
