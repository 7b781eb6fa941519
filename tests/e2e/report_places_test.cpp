// The place in a run-time error report, pinned for every source file that reports from its own
// lines: a real failure of the program must name that file's number (the README's table) and the
// line where the failure is found. The line is looked up in the source by a text that stands
// only on that line, so the test follows the code when lines move.

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"

namespace e2e {
namespace {

using namespace testing_support::exit_codes;

// The line (from 1) of `source` that holds `marker`; it must hold it on one line only.
testing::AssertionResult find_marked_line(const std::string& source, const std::string& marker,
                                          int& line) {
    std::ifstream file(std::string(REGISTRATURA_SOURCE_DIR) + "/" + source);
    if (!file) {
        return testing::AssertionFailure() << "cannot read " << source;
    }
    std::vector<int> found;
    std::string text;
    for (int number = 1; std::getline(file, text); ++number) {
        if (text.find(marker) != std::string::npos) {
            found.push_back(number);
        }
    }
    if (found.size() != 1) {
        return testing::AssertionFailure()
               << source << " holds \"" << marker << "\" on " << found.size() << " lines, not one";
    }
    line = found.front();
    return testing::AssertionSuccess();
}

// Whether the README's table of file numbers gives `source` the number `file_number`.
testing::AssertionResult readme_lists(const std::string& source, unsigned file_number) {
    std::ifstream readme(std::string(REGISTRATURA_SOURCE_DIR) + "/../README.md");
    char row[128];
    std::snprintf(row, sizeof row, "| %04X | src/%s |", file_number, source.c_str());
    std::string text;
    while (std::getline(readme, text)) {
        if (text == row) {
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure() << "the README has no row \"" << row << "\"";
}

std::string expected_report(int code, unsigned file_number, int line) {
    char text[64];
    std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.\r\n", code, file_number,
                  static_cast<unsigned>(line));
    return text;
}

struct failure_place {
    const char* name;
    const char* source;  // under src/
    unsigned file_number;
    const char* marker;
    int code;
    bool with_file;                    // "bol" holds one record; otherwise it does not exist
    std::vector<std::string> answers;  // typed at the menu and after, one line each
};

const std::vector<failure_place> failure_places = {
    {"MainMenuChoice",
     "menu/main_menu.cpp",
     0x0003,
     "static_cast<std::int16_t>(console::read_number())",
     code_not_a_number,
     true,
     {"x"}},
    {"CreateFileCount",
     "operations/create_file.cpp",
     0x0041,
     "const std::int32_t count = read_number_answer();",
     code_not_a_number,
     true,
     {"1", "x"}},
    {"ListFileOpen",
     "operations/list_file.cpp",
     0x0042,
     "records::open_existing(kind);",
     code_file_not_found,
     false,
     {"2"}},
    {"EditRecordNumberZero",
     "operations/edit_record.cpp",
     0x0043,
     "stop::run_time_error(stop::code_read_past_end);",
     code_read_past_end,
     true,
     {"3", "0", "1"}},
    {"DeleteRecordNumber",
     "operations/delete_record.cpp",
     0x0044,
     "const std::int32_t number = pages.ask_number(",
     code_not_a_number,
     true,
     {"4", "x"}},
    {"AddRecordOpen",
     "operations/add_record.cpp",
     0x0045,
     "records::open_existing(records::lock_kind::shared);",
     code_file_not_found,
     false,
     {"5"}},
    {"SortByNameOpen",
     "operations/sort_by_name.cpp",
     0x0046,
     "records::open_existing();",
     code_file_not_found,
     false,
     {"6"}},
};

void PrintTo(const failure_place& failure, std::ostream* out) {
    *out << failure.name;
}

class ReportPlace : public program_test, public testing::WithParamInterface<failure_place> {};

TEST_P(ReportPlace, NamesTheFileNumberAndTheLineOfTheFailure) {
    const failure_place& failure = GetParam();
    int line = 0;
    ASSERT_TRUE(find_marked_line(failure.source, failure.marker, line));
    EXPECT_TRUE(readme_lists(failure.source, failure.file_number));
    if (failure.with_file) {
        write_bol(patient("Иванов Иван", 1950, 3, "грипп"));
    }
    launch_options options = in_directory();
    scratch_directory output;
    options.stdout_path = output / "stdout";
    ASSERT_TRUE(start_at_menu(options));
    type_lines(failure.answers);
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(failure.code));
    EXPECT_EQ(output.read_file("stdout"), expected_report(failure.code, failure.file_number, line));
    EXPECT_TRUE(terminal_restored(*session));
}

INSTANTIATE_TEST_SUITE_P(Files, ReportPlace, testing::ValuesIn(failure_places),
                         [](const testing::TestParamInfo<failure_place>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
