/*
 * Builds the register files and screens the end-to-end tests expect, drives the program through
 * its terminal and compares the outcome. Fixture texts go from UTF-8 through cp866() into fixed
 * 155-byte records, and those are joined into whole "bol" files. The program_test methods share
 * one optional session: start() fills it, and the steps that type, wait or check the exit use it,
 * so they come after a start. Steps that can fail return an AssertionResult with the reason, and
 * the step that called them passes it on instead of going further.
 */
#include "e2e/program_steps.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace e2e {
namespace {

// Columns and rows count from 1, so a prompt at column 45 has 44 cells before it.
constexpr int menu_prompt_column = 45;
constexpr int menu_prompt_row = 18;
// The trailing blank belongs to the prompt as it is waited for after the title; back_to_menu()
// cuts it off, because it compares a whole row without its trailing blanks.
constexpr std::string_view menu_prompt = " укажите цифру и нажмите  ENTER - ";
constexpr place closing_prompt_place{34, 23};

// The UTF-8 characters of `text`, one string each.
std::vector<std::string> characters_of(std::string_view utf8) {
    std::vector<std::string> letters;
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t end = at + 1;
        // Continuation bytes have the form 10xxxxxx, so they stay with the byte before them: D1 8F
        // 61 gives two strings, "я" and "a". Each pass takes at least one byte, so the loop ends
        // on malformed text too.
        while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
            ++end;
        }
        letters.emplace_back(utf8.substr(at, end - at));
        at = end;
    }
    return letters;
}

// The name a character of a typed answer takes in a test name; empty for one kept as it is.
std::string_view sign_name(char character) {
    // readable() takes an empty result as "not a sign", so a sign added here needs a name that is
    // not empty.
    switch (character) {
        case ' ':
            return "Blank";
        case '-':
            return "Minus";
        case '+':
            return "Plus";
        case '$':
            return "Dollar";
        case '.':
            return "Point";
        default:
            return "";
    }
}

bool letter_or_digit(char character) {
    // Plain ASCII ranges keep the result free of the locale and refuse the bytes of Cyrillic
    // letters, which readable() handles in a later branch.
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'z') ||
           (character >= 'A' && character <= 'Z');
}

// Code page 866 positions of the Cyrillic letters.
char32_t decode(std::string_view utf8, std::size_t& at) {
    // The cast comes first because char may be signed, and a lead byte such as 0xD0 would then be
    // negative and pass for ASCII. `at` moves past what is read, which is how cp866() gets to the
    // next character; the caller makes sure it is inside the text.
    const auto lead = static_cast<unsigned char>(utf8[at++]);
    if (lead < 0x80) {
        return lead;
    }
    // Five bits of the lead and six of the next byte: "Ф" is D0 A4, so 0x10 << 6 | 0x24 = 0x424. A
    // lead byte with nothing after it falls through to the exception.
    if ((lead & 0xE0) == 0xC0 && at < utf8.size()) {
        return ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[at++]) & 0x3Fu);
    }
    throw std::invalid_argument("fixture text outside the two-byte UTF-8 range");
}

char cp866_byte(char32_t character) {
    if (character < 0x80) {
        return static_cast<char>(character);
    }
    // Unicode has the letters from А to я in one run, but code page 866 splits it after п: А to п
    // take 0x80 to 0xAF, р to я take 0xE0 to 0xEF. For я the offset from р is 15, which gives
    // 0xEF.
    if (character >= U'А' && character <= U'п') {
        return static_cast<char>(0x80 + (character - U'А'));
    }
    if (character >= U'р' && character <= U'я') {
        return static_cast<char>(0xE0 + (character - U'р'));
    }
    // Ё and ё lie outside the Unicode run from А to я, so neither range above covers them.
    if (character == U'Ё') {
        return static_cast<char>(0xF0);
    }
    if (character == U'ё') {
        return static_cast<char>(0xF1);
    }
    throw std::invalid_argument("fixture character without a code page 866 byte here");
}

}  // namespace

bool is_report(std::string_view text, int code) {
    std::array<char, 8> digits{};
    // The zero padding is part of the format: code 2 must appear as "002".
    std::snprintf(digits.data(), digits.size(), "%03d", code);
    const std::string head = "Runtime error " + std::string(digits.data()) + " at ";
    constexpr std::string_view place_pattern = "hhhh:hhhh.";
    // The exact length keeps the loop below inside `text` and refuses a row with anything after
    // the final point.
    if (!text.starts_with(head) || text.size() != head.size() + place_pattern.size()) {
        return false;
    }
    text.remove_prefix(head.size());
    for (std::size_t i = 0; i < place_pattern.size(); ++i) {
        const char shown = text[i];
        const bool hex_digit = (shown >= '0' && shown <= '9') || (shown >= 'A' && shown <= 'F');
        // An "h" in the pattern stands for one upper-case hexadecimal digit; the colon and the
        // point must match as they are.
        if (place_pattern[i] == 'h' ? !hex_digit : shown != place_pattern[i]) {
            return false;
        }
    }
    return true;
}

testing::AssertionResult terminal_restored(const terminal_session& session) {
    // Without this check the dereference below would read an empty value.
    if (!session.modes_after_exit()) {
        return testing::AssertionFailure() << "the modes after the exit are unknown";
    }
    const termios& before = session.modes_before_start();
    const termios& after = *session.modes_after_exit();
    // Equality with the modes at the start is not enough: a terminal that was already raw then
    // would pass. All three bits must be set after the exit, hence the comparison with the whole
    // mask.
    const tcflag_t line_modes = ICANON | ECHO | ISIG;
    if ((after.c_lflag & line_modes) != line_modes) {
        return testing::AssertionFailure()
               << "ICANON, ECHO or ISIG is still off: lflag " << std::hex << after.c_lflag;
    }
    if (after.c_iflag != before.c_iflag || after.c_oflag != before.c_oflag ||
        after.c_lflag != before.c_lflag) {
        return testing::AssertionFailure()
               << std::hex << "modes differ from those found at the start: iflag " << before.c_iflag
               << " -> " << after.c_iflag << ", oflag " << before.c_oflag << " -> " << after.c_oflag
               << ", lflag " << before.c_lflag << " -> " << after.c_lflag;
    }
    return testing::AssertionSuccess();
}

std::string cp866(std::string_view utf8) {
    std::string bytes;
    std::size_t at = 0;
    while (at < utf8.size()) {
        // decode() advances `at`, so each character, of one byte or two, adds exactly one byte. A
        // character without a mapping throws instead of putting a wrong byte into a fixture.
        bytes.push_back(cp866_byte(decode(utf8, at)));
    }
    return bytes;
}

std::string record_bytes(std::string_view name_cp866, std::int16_t year, std::int8_t district,
                         std::string_view diagnosis_cp866) {
    // Layout: name length at 0, name at 1 to 100, diagnosis length at 101, diagnosis at 102 to
    // 151, year at 152 and 153, district at 154. Each replace() swaps equal lengths, so the record
    // keeps its size.
    std::string record(record_size, '\0');
    // A longer name is cut to the field, and the length byte tells the cut length.
    const std::size_t name_length = std::min<std::size_t>(name_cp866.size(), 100);
    record[0] = static_cast<char>(name_length);
    record.replace(1, name_length, name_cp866.substr(0, name_length));
    const std::size_t diagnosis_length = std::min<std::size_t>(diagnosis_cp866.size(), 50);
    record[101] = static_cast<char>(diagnosis_length);
    record.replace(102, diagnosis_length, diagnosis_cp866.substr(0, diagnosis_length));
    // The unsigned copy makes the shift plain for negative years too. 1961 is 0x07A9 and is stored
    // as A9 07; -1 is stored as FF FF.
    const auto year_bits = static_cast<std::uint16_t>(year);
    record[152] = static_cast<char>(year_bits & 0xFF);
    record[153] = static_cast<char>(year_bits >> 8);
    record[154] = static_cast<char>(district);
    return record;
}

std::string patient(std::string_view name_utf8, std::int16_t year, std::int8_t district,
                    std::string_view diagnosis_utf8) {
    // Converting before the cut makes the limits of 100 and 50 count letters, not UTF-8 bytes.
    return record_bytes(cp866(name_utf8), year, district, cp866(diagnosis_utf8));
}

std::size_t characters_in(std::string_view utf8) {
    std::size_t count = 0;
    for (const char byte : utf8) {
        // Counts the bytes that begin a character: "Ёж" has four bytes and counts as 2.
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

std::string question(std::string_view text, int number) {
    return std::string(text) + "    " + std::to_string(number) + "-го    больного";
}

std::vector<std::string> questions_for(int number) {
    return {question("укажите Ф.И.О.", number), question("укажите год рождения", number),
            question("укажите участок", number), question("укажите диагноз", number)};
}

std::string repeated(std::string_view text_utf8, std::size_t length) {
    const std::vector<std::string> letters = characters_of(text_utf8);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // Wraps around by whole characters: "аб" at length 5 gives "ababa" in Cyrillic. The text
        // must not be empty unless `length` is 0, since the remainder would then divide by zero.
        text += letters[i % letters.size()];
    }
    return text;
}

std::string numbered_patients(int count) {
    std::string bol;
    for (int number = 1; number <= count; ++number) {
        bol +=
            patient("Пациент " + std::to_string(number), static_cast<std::int16_t>(1900 + number),
                    static_cast<std::int8_t>(number % 100), "д" + std::to_string(number));
    }
    return bol;
}

std::string numbered_record(std::int32_t index) {
    char digits[16];
    // Seven digits with leading zeros make the names sort as the indexes do, up to 9999999. Index
    // 250 gives "0000250", the year 1910 and district 50.
    std::snprintf(digits, sizeof digits, "%07d", index);
    return record_bytes(cp866("Больной ") + digits, static_cast<std::int16_t>(1900 + index % 120),
                        static_cast<std::int8_t>(index % 100), cp866("диагноз ") + digits);
}

std::string numbered_file(std::int32_t count, bool descending) {
    std::string bytes;
    // The count is widened before the multiplication, so a large file's size is not computed in 32
    // bits.
    bytes.reserve(static_cast<std::size_t>(count) * record_size);
    for (std::int32_t i = 0; i < count; ++i) {
        bytes += numbered_record(descending ? count - 1 - i : i);
    }
    return bytes;
}

void put_closing_prompt(screen_picture& picture, std::string_view prompt) {
    // The cursor's column comes from characters, not bytes: "нажмите enter" is 20 bytes but 13
    // cells, so the cursor stands at column 47.
    picture.put_text(closing_prompt_place.column, closing_prompt_place.row, prompt, light_cyan);
    picture.set_cursor({closing_prompt_place.column + static_cast<int>(characters_in(prompt)),
                        closing_prompt_place.row});
}

std::vector<std::string> rows_written(const screen_picture& picture) {
    std::vector<std::string> rows;
    for (int row = 1; row <= picture.rows(); ++row) {
        // Empty rows are dropped, so an index into the result is not a row of the screen.
        if (!picture.row_text(row).empty()) {
            rows.push_back(picture.row_text(row));
        }
    }
    return rows;
}

testing::AssertionResult report_then_explanation(const std::vector<std::string>& rows, int code) {
    // The explanation is one or two lines, and no line reaches three rows of the screen.
    constexpr std::size_t most_explanation_rows = 6;
    if (rows.empty() || !is_report(rows.front(), code)) {
        return testing::AssertionFailure() << "the first row is not the report of code " << code;
    }
    // Only the row after the report must carry the prefix, since the rest of a wrapped line has
    // none. The rows after it are limited by number alone, so one report and six rows still pass.
    if (rows.size() == 1 || !rows[1].starts_with("registratura: ") ||
        rows.size() - 1 > most_explanation_rows) {
        return testing::AssertionFailure()
               << "the report of code " << code << " is not followed by its explanation alone";
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult report_shown(const screen_picture& shown, int code) {
    for (int row = 1; row <= shown.rows(); ++row) {
        if (is_report(shown.row_text(row), code)) {
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure() << "no report for code " << code << "\n" << shown.dump();
}

testing::AssertionResult same_bytes(std::string_view shown, std::string_view expected) {
    if (shown == expected) {
        return testing::AssertionSuccess();
    }
    std::size_t at = 0;
    // When one file is the beginning of the other, the loop stops at the shorter length, and that
    // is the byte reported. Byte 309, for example, is record 2, offset 154: its district.
    while (at < shown.size() && at < expected.size() && shown[at] == expected[at]) {
        ++at;
    }
    return testing::AssertionFailure()
           << "the file has " << shown.size() << " bytes, " << expected.size()
           << " expected; first difference at byte " << at << " (record " << at / record_size + 1
           << ", offset " << at % record_size << ")";
}

std::string readable(std::string_view typed) {
    std::string name;
    for (const char character : typed) {
        // Signs are tried first, then letters and digits, then non-ASCII bytes: "-5 кг" becomes
        // "Minus5BlankWord".
        if (const std::string_view sign = sign_name(character); !sign.empty()) {
            name += sign;
        } else if (letter_or_digit(character)) {
            name += character;
        } else if (static_cast<unsigned char>(character) >= 0x80) {
            // Each Cyrillic letter is two bytes, so without this check one letter would already
            // add "Word" twice.
            if (!name.ends_with("Word")) {
                name += "Word";
            }
        } else {
            name += "Other";
        }
    }
    return name.empty() ? "Empty" : name;
}

testing::AssertionResult edit_up_to_field_menu(terminal_session& session, std::string_view number) {
    session.type_line("3");
    // The number is typed only once the question is on the screen; if it never comes, the failure
    // is returned and nothing more is typed.
    if (auto asked = session.wait_for_text("какой номер хотите изменить?"); !asked) {
        return asked;
    }
    session.type_line(number);
    return session.wait_for_text_at(45, 13, "4 - диагноз");
}

launch_options program_test::in_directory() const {
    launch_options options;
    options.working_directory = directory.path();
    return options;
}

launch_options program_test::as_nobody() const {
    launch_options options = in_directory();
    options.run_as = nobody;
    return options;
}

terminal_session& program_test::start(launch_options options) {
    // emplace() destroys an earlier session before it makes the new one, so a test may start
    // programs in turn, but a reference from an earlier start() is no longer valid.
    return session.emplace(std::move(options));
}

testing::AssertionResult program_test::start_at_menu() {
    return start_at_menu(in_directory());
}

testing::AssertionResult program_test::start_at_menu(launch_options options) {
    start(std::move(options));
    // Enter is pressed only when the title asks for it, and success means that the menu's prompt
    // has appeared as well.
    if (auto title = session->wait_for_text_at(34, 23, "нажмите ENTER"); !title) {
        return title;
    }
    session->press_enter();
    return session->wait_for_text_at(menu_prompt_column, menu_prompt_row, menu_prompt);
}

void program_test::type_lines(const std::vector<std::string>& lines) {
    // Nothing is waited for between the lines; a test that must see each question types them one
    // at a time.
    for (const std::string& line : lines) {
        session->type_line(line);
    }
}

testing::AssertionResult program_test::shows(const screen_picture& expected,
                                             std::string_view what) {
    // The screen is taken anew at each call of the lambda, so a later try sees what has been
    // painted since.
    return session->wait_for_screen([&] { return same_screen(session->screen(), expected); }, what);
}

testing::AssertionResult program_test::wait_for_closing_prompt(std::string_view prompt) {
    return session->wait_for_text_at(closing_prompt_place.column, closing_prompt_place.row, prompt);
}

testing::AssertionResult program_test::back_to_menu() {
    // The prompt's row holds nothing else: no answer left behind it, nothing before it. Its own
    // trailing blank goes with the row's.
    const std::string prompt_alone =
        std::string(menu_prompt_column - 1, ' ') +
        std::string(menu_prompt.substr(0, menu_prompt.find_last_not_of(' ') + 1));
    session->press_enter();
    return session->wait_for_screen(
        [&]() -> testing::AssertionResult {
            const screen_picture shown = session->screen();
            // The prompt alone could be found while the operation's output still stands. Comparing
            // its whole row and requiring row 23, the closing prompt's, to be empty rules that
            // out.
            if (shown.row_text(menu_prompt_row) != prompt_alone || shown.row_text(23) != "") {
                return testing::AssertionFailure() << "the menu alone is not shown yet";
            }
            return testing::AssertionSuccess();
        },
        "the menu on a cleared screen");
}

testing::AssertionResult program_test::leave() {
    choose(7);
    const exit_status status = session->wait_for_exit();
    // Looks at the exit status only; a test that cares about the terminal's modes calls
    // terminal_restored() as well.
    if (status != exit_status::exited_with(0)) {
        return testing::AssertionFailure() << "choice 7 ended with " << status;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult program_test::stopped_with(int code, report_check where) {
    // The exit comes first: the report is looked for on the screen left after it, and
    // terminal_restored() needs the modes recorded after it.
    const exit_status status = session->wait_for_exit();
    if (status != exit_status::exited_with(code)) {
        return testing::AssertionFailure() << "ended with " << status << ", not code " << code;
    }
    const screen_picture shown = session->screen();
    if (where == report_check::on_any_row) {
        if (auto report = report_shown(shown, code); !report) {
            return report;
        }
    } else if (auto alone = report_then_explanation(rows_written(shown), code); !alone) {
        // The dump is added here because report_then_explanation() sees only the rows;
        // report_shown() puts it into its own failure.
        return alone << "\n" << shown.dump();
    }
    return terminal_restored(*session);
}

}  // namespace e2e
