/*
 * Checks how the program ends: the fixed-width report line, the file number printed in it, the
 * cleanup that runs first, and the exit codes. Reports and file numbers are compared as plain
 * return values. The calls that end the process run in the child that EXPECT_EXIT starts, where
 * the cleanup writes "restored", so its position in the output shows that it ran before the
 * report. The two cleanup tests run in the test process itself and leave no cleanup registered
 * behind them.
 */
#include "stop/program_stop.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

namespace {

struct report_case {
    int code;
    std::uint16_t file_number;
    std::uint32_t line;
    std::string_view report;
};

void PrintTo(const report_case& sample, std::ostream* out) {
    *out << sample.report;
}

class FormatReport : public ::testing::TestWithParam<report_case> {};

TEST_P(FormatReport, WritesCodeAndPlaceInFixedWidths) {
    const report_case& sample = GetParam();
    EXPECT_EQ(stop::format_report(sample.code, sample.file_number, sample.line), sample.report);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FormatReport,
    ::testing::Values(report_case{106, 0x0003, 0x00A2, "Runtime error 106 at 0003:00A2.\r\n"},
                      report_case{2, 0x0042, 0x0030, "Runtime error 002 at 0042:0030.\r\n"},
                      report_case{5, 0x0001, 7, "Runtime error 005 at 0001:0007.\r\n"},
                      report_case{100, 0x0046, 0xBEEF, "Runtime error 100 at 0046:BEEF.\r\n"},
                      report_case{162, 0xFFFF, 0xFFFF, "Runtime error 162 at FFFF:FFFF.\r\n"},
                      report_case{150, 0, 0, "Runtime error 150 at 0000:0000.\r\n"},
                      // A line past 65535 keeps its low 16 bits, so the place stays 4 digits.
                      report_case{101, 0x0041, 0x12345, "Runtime error 101 at 0041:2345.\r\n"}));

struct file_case {
    std::string_view path;
    std::uint16_t number;
};

void PrintTo(const file_case& sample, std::ostream* out) {
    *out << sample.path;
}

class SourceFileNumber : public ::testing::TestWithParam<file_case> {};

TEST_P(SourceFileNumber, NamesTheFileOfTheFailure) {
    EXPECT_EQ(stop::source_file_number(GetParam().path), GetParam().number);
}

// What stands before src/ makes no difference, and a path may be relative. The rows with 0 are
// paths that have no number: a header beside a numbered source, a source outside the table, a
// test, an empty path.
INSTANTIATE_TEST_SUITE_P(
    Files, SourceFileNumber,
    ::testing::Values(file_case{"/work/main/src/records/record_file.cpp", 0x0001},
                      file_case{"/work/main/src/console/console.cpp", 0x0002},
                      file_case{"src/menu/main_menu.cpp", 0x0003},
                      file_case{"/build/src/operations/create_file.cpp", 0x0041},
                      file_case{"/build/src/operations/list_file.cpp", 0x0042},
                      file_case{"/build/src/operations/edit_record.cpp", 0x0043},
                      file_case{"/build/src/operations/delete_record.cpp", 0x0044},
                      file_case{"/build/src/operations/add_record.cpp", 0x0045},
                      file_case{"/build/src/operations/sort_by_name.cpp", 0x0046},
                      file_case{"/build/src/console/console.hpp", 0},
                      file_case{"/build/src/console/line_editor.cpp", 0},
                      file_case{"/build/tests/stop/program_stop_test.cpp", 0}, file_case{"", 0}));

// Every row of the README's table of file numbers is the number the program prints.
TEST(SourceFileNumber, TheReadmeTableIsTheProgramsOwn) {
    std::ifstream readme(REGISTRATURA_README);
    ASSERT_TRUE(readme) << REGISTRATURA_README;
    int rows = 0;
    std::string text;
    while (std::getline(readme, text)) {
        // "| 0042 | src/operations/list_file.cpp |"
        char number[5] = {};
        char path[200] = {};
        // The example row gives number "0042" and path "operations/list_file.cpp". The scan
        // matches src/ without storing it, so it is put back for the lookup, and base 16 turns the
        // digits into 0x42.
        if (std::sscanf(text.c_str(), "| %4[0-9A-F] | src/%199[^ |] |", number, path) == 2 &&
            std::string_view(number).size() == 4 && std::string_view(path).ends_with(".cpp")) {
            ++rows;
            EXPECT_EQ(stop::source_file_number(std::string("src/") + path),
                      static_cast<std::uint16_t>(std::stoul(number, nullptr, 16)))
                << text;
        }
    }
    EXPECT_GE(rows, 10) << "the README's table of file numbers was not found";
}

// The cleanup is registered as a plain function pointer and can carry no state, so the count is a
// global, and each test that uses it sets it to 0 first.
int cleanups_run = 0;
void count_cleanup() noexcept {
    ++cleanups_run;
}

TEST(ProgramStopCleanup, RunsOnceAndThenIsGone) {
    cleanups_run = 0;
    stop::set_cleanup(&count_cleanup);
    stop::run_cleanup();
    stop::run_cleanup();
    EXPECT_EQ(cleanups_run, 1);
}

TEST(ProgramStopCleanup, NullClearsTheRegisteredCleanup) {
    cleanups_run = 0;
    stop::set_cleanup(&count_cleanup);
    stop::set_cleanup(nullptr);
    stop::run_cleanup();
    EXPECT_EQ(cleanups_run, 0);
}

// stderr is not fully buffered, so the mark is written at once and keeps its place ahead of what
// follows.
void say_restored() noexcept {
    std::fputs("restored\n", stderr);
}

// In the death-test child: standard output joins standard error, which is what the test sees,
// and the cleanup marks when it ran.
void watch_the_end() {
    std::fflush(stdout);  // what the test runner still holds belongs to the real output
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    stop::set_cleanup(&say_restored);
}

std::string four_hex_digits(std::uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value & 0xFFFFu));
    return text;
}

TEST(ProgramStopDeathTest, RunTimeErrorRestoresThenReportsThePlaceAndExitsWithTheCode) {
    // Taken outside the child, so that the expected pattern can name the same line the child
    // reports. The file part is 0000 because this test's path has no number.
    const stop::source_place here = stop::source_place::current();
    EXPECT_EXIT(
        {
            watch_the_end();
            stop::run_time_error(stop::code_not_a_number, here);
        },
        ::testing::ExitedWithCode(106),
        "^restored\nRuntime error 106 at 0000:" + four_hex_digits(here.line) +
            "\\.\r\nregistratura: ");
}

// No place is passed here, so the pattern accepts any four hexadecimal digits for the line.
TEST(ProgramStopDeathTest, RunTimeErrorKeepsTheLeadingZerosOfTheCode) {
    EXPECT_EXIT(
        {
            watch_the_end();
            stop::run_time_error(stop::code_file_not_found);
        },
        ::testing::ExitedWithCode(2),
        "^restored\nRuntime error 002 at 0000:[0-9A-F]{4}\\.\r\nregistratura: ");
}

// With both output streams joined, the closing $ rules out further text on either of them.
TEST(ProgramStopDeathTest, EndProgramRestoresAndWritesNothing) {
    EXPECT_EXIT(
        {
            watch_the_end();
            stop::end_program(stop::exit_ctrl_break);
        },
        ::testing::ExitedWithCode(255), "^restored\n$");
}

// The streams are not joined here, so the message matches only if it goes to standard error
// itself. The line feed after it comes from refuse, not from the argument.
TEST(ProgramStopDeathTest, RefuseRestoresThenWritesTheMessageToStandardErrorAndExitsWithOne) {
    EXPECT_EXIT(
        {
            stop::set_cleanup(&say_restored);
            stop::refuse("registratura: терминал 70 x 20");
        },
        ::testing::ExitedWithCode(1), "^restored\nregistratura: терминал 70 x 20\n$");
}

// The cleanup is due on a normal end as well, not only after an error.
TEST(ProgramStopDeathTest, EndProgramNormallyExitsWithZero) {
    EXPECT_EXIT(
        {
            watch_the_end();
            stop::end_program(stop::exit_normal);
        },
        ::testing::ExitedWithCode(0), "^restored\n$");
}

}  // namespace
