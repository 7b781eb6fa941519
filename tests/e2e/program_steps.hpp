#pragma once
// Steps and checks shared by the end-to-end tests of the program: starting it in a scratch
// directory, getting to the menu, choosing, building "bol" fixtures byte by byte, checking how
// it stopped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One patient as typed into the four questions, and the record those answers make.
struct patient_answers {
    const char* name;
    std::int16_t year;
    std::int8_t district;
    const char* diagnosis;

    std::string record() const { return patient(name, year, district, diagnosis); }
};

// Record `index` of a numbered file: its name, year, district and diagnosis all tell its index,
// so a record found in the file names its origin, and the names sort as the indexes do.
std::string numbered_record(std::int32_t index);
// Records 0 .. count - 1 of a numbered file, in rising order or falling.
std::string numbered_file(std::int32_t count, bool descending);

// "<text>    3-го    больного": a question of the patient dialogue, for patient `number`.
std::string question(std::string_view text, int number);
// The four questions for patient `number`, in the order they are asked.
std::vector<std::string> questions_for(int number);

// The characters in UTF-8 text: the cells it takes on the screen, for the texts here.
std::size_t characters_in(std::string_view utf8);
// `text` repeated until it is `length` characters long (UTF-8, two bytes a Cyrillic letter).
std::string repeated(std::string_view text_utf8, std::size_t length);
// `count` records told apart by their number in every field: "Пациент N", born 1900 + N, in
// district N % 100, with the diagnosis "дN".
std::string numbered_patients(int count);

// Whether the written rows are the report of `code` alone, then its explanation (the lines on
// standard error that follow it, each beginning "registratura: ", wrapped at the screen's edge).
testing::AssertionResult report_then_explanation(const std::vector<std::string>& rows, int code);

// The closing prompt of an operation in light cyan at column 34 of row 23, the cursor behind it.
void put_closing_prompt(screen_picture& picture, std::string_view prompt = "нажмите enter");
// The rows of the screen that hold anything, trailing blanks removed.
std::vector<std::string> rows_written(const screen_picture& picture);
// Whether the run-time error report for `code` stands on a row of the screen.
testing::AssertionResult report_shown(const screen_picture& shown, int code);
// Whether two files are equal; on a difference, where they first differ, for a failure message
// that a dump of a large file would drown.
testing::AssertionResult same_bytes(std::string_view shown, std::string_view expected);
// A test name from a typed answer: letters and digits as they are, blanks and signs named, a run
// of non-ASCII bytes "Word", anything else "Other", nothing "Empty".
std::string readable(std::string_view typed);

// At the menu: chooses editing, answers the record number `number` and waits for the field
// menu.
testing::AssertionResult edit_up_to_field_menu(terminal_session& session, std::string_view number);

// Where a stop's run-time error report is looked for on the normal screen after the exit: as the
// only row written, or on any row.
enum class report_check { alone_on_screen, on_any_row };

// A fixture with a scratch directory (where "bol" lives) and the program running in it.
class program_test : public testing::Test {
  protected:
    launch_options in_directory() const;
    // In the scratch directory as the user nobody, so that file permissions hold for the program.
    launch_options as_nobody() const;
    terminal_session& start(launch_options options);
    terminal_session& start() { return start(in_directory()); }

    // Starts the program and passes the title screen: the menu waits for a choice.
    testing::AssertionResult start_at_menu();
    testing::AssertionResult start_at_menu(launch_options options);
    // At the menu: types the choice and Enter.
    void choose(int choice) { session->type_line(std::to_string(choice)); }
    // Types each line and Enter after it.
    void type_lines(const std::vector<std::string>& lines);
    // Waits until the screen is `expected`, cells and cursor, waiting out a paint under way.
    testing::AssertionResult shows(const screen_picture& expected, std::string_view what);
    // Waits for the closing prompt of an operation ("нажмите enter" or "нажмите ENTER") at
    // column 34 of row 23.
    testing::AssertionResult wait_for_closing_prompt(std::string_view prompt = "нажмите enter");
    // Presses Enter at a closing prompt and waits for the menu alone on a cleared screen.
    testing::AssertionResult back_to_menu();
    // Leaves through choice 7 and checks the exit code 0.
    testing::AssertionResult leave();
    // Whether the program ended with `code`, showed its report where `where` says and gave the
    // terminal back.
    testing::AssertionResult stopped_with(int code, report_check where);

    // "bol" in the scratch directory.
    void write_bol(std::string_view bytes) const { directory.write_file("bol", bytes); }
    std::string read_bol() const { return directory.read_file("bol"); }

    scratch_directory directory;
    std::optional<terminal_session> session;
};

}  // namespace e2e
