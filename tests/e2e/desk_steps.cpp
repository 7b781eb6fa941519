/*
 * Drives terminal sessions that compete for one file and checks them from two sides: the screen a
 * session shows and the kernel's lock table in /proc/locks. Screen checks work on a picture taken
 * from the session, and the waiting helpers repeat them until they hold or time out. Lock checks
 * read the table afresh on each poll. Failures come back as assertion results, which the
 * multi-step helpers pass on at once. A session starts with at_menu and is finished by
 * close_and_leave, which waits for the program to exit.
 */
#include "e2e/desk_steps.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

constexpr std::string_view menu_prompt = " укажите цифру и нажмите  ENTER - ";
// How long a screen must go without a change to pass still_waiting or stays_as_it_is; each passing
// check takes this long.
constexpr std::chrono::milliseconds quiet_while{400};

// Columns count from 1 to 80, so the 12 characters of "Esc - в меню" start at column 69 and end at
// 80.
const int way_out_column = 81 - static_cast<int>(characters_in(std::string(way_out_text)));

// What the kernel's lock table says about one file.
struct lock_census {
    int held_records = 0;  // locks held from byte 0
    int waiting = 0;       // requests that wait
};

// A file that cannot be examined gives zero for both counts, the same as a file without locks.
lock_census census_of(const std::filesystem::path& file) {
    lock_census found;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return found;
    }
    char device_and_inode[64];
    // Has to match the table's own spelling exactly: major and minor in two-digit hex, the inode
    // in decimal. Device 254:0 becomes "fe:00".
    std::snprintf(device_and_inode, sizeof device_and_inode, "%02x:%02x:%llu", major(status.st_dev),
                  minor(status.st_dev), static_cast<unsigned long long>(status.st_ino));
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        // "2: -> OFDLCK ADVISORY  WRITE -1 fe:00:10952706 0 EOF"
        std::istringstream words(line);
        std::vector<std::string> word;
        for (std::string one; words >> one;) {
            word.push_back(one);
        }
        const bool waiting = word.size() > 1 && word[1] == "->";
        // The "->" of a waiting request moves the later words one place on: the file is word 6
        // instead of 5, and the first locked byte follows it.
        const std::size_t file_word = waiting ? 6 : 5;
        if (word.size() <= file_word + 1 || word[file_word] != device_and_inode) {
            continue;
        }
        if (waiting) {
            // Waiting requests count whatever byte they start at, while a held lock counts only
            // from byte 0.
            ++found.waiting;
        } else if (word[file_word + 1] == "0") {
            ++found.held_records;
        }
    }
    return found;
}

// Samples the condition about every millisecond until default_timeout, so a state shorter than the
// gap between two samples can be missed.
template <typename Holds>
testing::AssertionResult poll_lock_table(Holds holds, std::string_view what) {
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds()) {
            return testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return testing::AssertionFailure() << "the lock table never showed " << what;
}

}  // namespace

testing::AssertionResult at_menu(terminal_session& desk) {
    if (auto title = desk.wait_for_text_at(34, 23, "нажмите ENTER"); !title) {
        return title;
    }
    desk.press_enter();
    return desk.wait_for_text_at(45, 18, menu_prompt);
}

std::optional<int> seconds_shown(const screen_picture& shown) {
    const std::string row = shown.row_text(waiting_row);
    if (!row.starts_with(waiting_text)) {
        return std::nullopt;
    }
    int seconds = 0;
    char unit[8] = {};
    // After the text, " 12 с" gives 12 and the unit. Without seconds the next word is "Esc", which
    // %d refuses, so the result is empty. %7s leaves room for the terminator in unit.
    if (std::sscanf(row.c_str() + waiting_text.size(), " %d %7s", &seconds, unit) == 2 &&
        std::string_view(unit) == "с") {
        return seconds;
    }
    return std::nullopt;
}

// Rebuilds the row from the seconds it shows and compares all 80 columns, so odd spacing fails
// too. With " 12 с" the text is 52 characters, then 16 blanks, then the 12 of the way out.
testing::AssertionResult waiting_line_on(const screen_picture& shown) {
    const std::string row = shown.row_text(waiting_row);
    std::string expected(waiting_text);
    if (const auto seconds = seconds_shown(shown)) {
        expected.push_back(' ');
        expected.append(std::to_string(*seconds));
        expected.append(" с");
    }
    const int before_way_out = way_out_column - 1 - static_cast<int>(characters_in(expected));
    // The negative check must come before the cast below, which would turn -1 into an enormous
    // blank count.
    if (!row.starts_with(expected) || before_way_out < 0 ||
        shown.text_at(1, waiting_row, 80) !=
            expected + std::string(static_cast<std::size_t>(before_way_out), ' ') +
                std::string(way_out_text)) {
        return testing::AssertionFailure() << "row 25 reads \"" << row << "\"\n" << shown.dump();
    }
    for (int column = 1; column <= 80; ++column) {
        const screen_cell& cell = shown.cell(column, waiting_row);
        // Blanks may have any foreground, as it does not show on them.
        if (cell.character != " " && cell.foreground != light_cyan) {
            return testing::AssertionFailure()
                   << "column " << column << " of the waiting line is " << cell;
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult waits_for_the_file(terminal_session& desk) {
    return desk.wait_for_screen(
        [&]() -> testing::AssertionResult {
            // One picture serves both checks, so the empty rows and the waiting line belong to the
            // same moment.
            const screen_picture shown = desk.screen();
            for (int row = 1; row < waiting_row; ++row) {
                if (!shown.row_text(row).empty()) {
                    return testing::AssertionFailure()
                           << "row " << row << " reads \"" << shown.row_text(row) << "\"\n"
                           << shown.dump();
                }
            }
            return waiting_line_on(shown);
        },
        "the waiting line alone on the screen");
}

// Rows 1 to 24 must equal the first picture, but row 25 only has to remain a valid waiting line,
// so its seconds may advance.
testing::AssertionResult still_waiting(terminal_session& desk) {
    const screen_picture before = desk.screen();
    const auto changed = [&] {
        const screen_picture now = desk.screen();
        if (!waiting_line_on(now)) {
            return true;
        }
        for (int row = 1; row < waiting_row; ++row) {
            if (now.row_text(row) != before.row_text(row)) {
                return true;
            }
        }
        return false;
    };
    if (desk.wait_until(changed, "a change", quiet_while)) {
        return testing::AssertionFailure() << "the waiting desk went on:\n" << desk.dump();
    }
    return testing::AssertionSuccess();
}

// Compares with the whole first picture, so unlike still_waiting it does not let a ticking seconds
// count pass.
testing::AssertionResult stays_as_it_is(terminal_session& desk) {
    const screen_picture before = desk.screen();
    if (desk.wait_until([&] { return !same_screen(desk.screen(), before); }, "a change",
                        quiet_while)) {
        return testing::AssertionFailure() << "the desk went on:\n" << desk.dump();
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult answer(terminal_session& desk, const patient_answers& answers,
                                int number) {
    // Named strings, because typed holds only views of them and they must live until the loop
    // ends.
    const std::string year = std::to_string(answers.year);
    const std::string district = std::to_string(answers.district);
    const std::vector<std::string> questions = questions_for(number);
    const std::string_view typed[] = {answers.name, year, district, answers.diagnosis};
    // Each answer is typed only after its question appears. The questions index typed, so there
    // may be no more than its four entries.
    for (std::size_t i = 0; i < questions.size(); ++i) {
        if (auto asked = desk.wait_for_text(questions[i]); !asked) {
            return asked;
        }
        desk.type_line(typed[i]);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult menu_alone(const screen_picture& shown) {
    const std::vector<std::string> rows = rows_written(shown);
    // The count of eight written rows catches remains of an earlier screen; it must change with
    // the menu's height.
    if (shown.text_at(45, 18, static_cast<int>(characters_in(menu_prompt))) != menu_prompt ||
        !shown.row_text(waiting_row).empty() || rows.size() != 8) {
        return testing::AssertionFailure() << "not the menu alone:\n" << shown.dump();
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult close_to_menu(terminal_session& desk, std::string_view prompt) {
    if (auto shown = desk.wait_for_text_at(34, 23, prompt); !shown) {
        return shown;
    }
    desk.press_enter();
    // Waits for the complete menu, since the screen may still be half redrawn just after Enter.
    return desk.wait_for_screen([&] { return menu_alone(desk.screen()); }, "the menu alone");
}

testing::AssertionResult close_and_leave(terminal_session& desk, std::string_view prompt) {
    if (auto menu = close_to_menu(desk, prompt); !menu) {
        return menu;
    }
    desk.type_line("7");
    if (const exit_status status = desk.wait_for_exit(); status != exit_status::exited_with(0)) {
        return testing::AssertionFailure() << "choice 7 ended with " << status;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult waiting_for_file_is(const std::filesystem::path& file, int count) {
    return poll_lock_table([&] { return census_of(file).waiting == count; },
                           std::to_string(count) + " requests waiting");
}

// Shared and exclusive locks both count, because the census does not look at the lock's type.
testing::AssertionResult file_held(const std::filesystem::path& file) {
    return poll_lock_table([&] { return census_of(file).held_records > 0; },
                           "a lock held on the records");
}

}  // namespace e2e
