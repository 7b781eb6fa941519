#pragma once
// Steps and checks shared by the end-to-end tests of the program: starting it in a scratch
// directory, getting to the menu, choosing, building "bol" fixtures byte by byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "e2e/terminal_session.hpp"

namespace e2e {

inline constexpr int light_green = 10;
inline constexpr int light_cyan = 11;
inline constexpr int yellow = 14;

inline constexpr int record_size = 155;

// Whether `text` is the run-time error report for `code` without its line end: "Runtime error ",
// the code in three digits, " at ", four upper-case hexadecimal digits, ":", four more, ".".
bool is_report(std::string_view text, int code);

// Whether the terminal's modes after the exit are those found before the start.
testing::AssertionResult terminal_restored(const terminal_session& session);

// UTF-8 text as code page 866 bytes (Cyrillic, ASCII, Ё and ё); a test fixture helper written
// apart from the program's own conversion.
std::string cp866(std::string_view utf8);

// One 155-byte record, every byte beyond a text's length zero: name (code page 866 bytes,
// at most 100), diagnosis (at most 50), year little-endian, district as a signed byte.
std::string record_bytes(std::string_view name_cp866, std::int16_t year, std::int8_t district,
                         std::string_view diagnosis_cp866);
// The same from UTF-8 texts.
std::string patient(std::string_view name_utf8, std::int16_t year, std::int8_t district,
                    std::string_view diagnosis_utf8);

// A fixture with a scratch directory (where "bol" lives) and the program running in it.
class program_test : public testing::Test {
  protected:
    launch_options in_directory() const;
    terminal_session& start(launch_options options);
    terminal_session& start() { return start(in_directory()); }

    // Starts the program and passes the title screen: the menu waits for a choice.
    testing::AssertionResult start_at_menu();
    testing::AssertionResult start_at_menu(launch_options options);
    // At the menu: types the choice and Enter.
    void choose(int choice) { session->type_line(std::to_string(choice)); }
    // Waits for the closing prompt of an operation ("нажмите enter" or "нажмите ENTER") at
    // column 34 of row 23.
    testing::AssertionResult wait_for_closing_prompt(std::string_view prompt = "нажмите enter");
    // Presses Enter at a closing prompt and waits for the menu to come back.
    testing::AssertionResult back_to_menu();
    // Leaves through choice 7 and checks the exit code 0.
    testing::AssertionResult leave();

    // "bol" in the scratch directory.
    void write_bol(std::string_view bytes) const { directory.write_file("bol", bytes); }
    std::string read_bol() const { return directory.read_file("bol"); }

    scratch_directory directory;
    std::optional<terminal_session> session;
};

}  // namespace e2e
