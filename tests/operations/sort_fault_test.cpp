// The sort when its reading of "bol" goes wrong part way, through the test file port: a file that
// another program cuts short while it is read, and a read that fails, each in a file read by one
// thread and in one read by several side by side. The sort stops with its report, before
// anything is written: "bol" is as it was and no new file is left beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "operations/operations.hpp"
#include "records/patient_record.hpp"
#include "support/faulty_file_port.hpp"
#include "support/file_system.hpp"
#include "support/scratch_directory.hpp"
#include "support/scripted_terminal.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::names_in;
using fault_kind = records::injected_fault::kind;

// `count` records whose names fall in the reverse of their order.
std::string falling_file(int count) {
    std::string file;
    for (int i = count; i > 0; --i) {
        records::patient_record record{};
        records::set_full_name(record, "patient " + std::to_string(1'000'000 + i));
        records::set_birth_year(record, static_cast<std::int16_t>(1900 + i % 100));
        file.append(reinterpret_cast<const char*>(record.bytes.data()), records::record_size);
    }
    return file;
}

std::string file_named(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How many reads a whole sort of "bol" makes.
std::size_t reads_of_a_sort() {
    records::faulty_file_port files;
    const records::files_in_force in_force(files);
    testing_support::scripted_terminal terminal;
    terminal.type("\n");
    operations::sort_by_name();
    return static_cast<std::size_t>(
        std::count(files.calls().begin(), files.calls().end(), records::file_call::read_at));
}

// Sorts with `fault` injected into the reads; the program's exit ends the test's child process.
void sort_with(const records::injected_fault& fault) {
    records::faulty_file_port files;
    const records::files_in_force in_force(files);
    testing_support::scripted_terminal terminal;
    terminal.type("\n");
    files.inject(fault, records::file_call::read_at);
    operations::sort_by_name();
}

struct read_fault {
    const char* name;
    fault_kind how;
    int error;
    int code;  // the exit code it must end with
};

void PrintTo(const read_fault& fault, std::ostream* out) {
    *out << fault.name;
}

const read_fault read_faults[] = {
    {"CutShort", fault_kind::end_of_file, 0, 100},
    {"ReadError", fault_kind::error, EIO, 161},
};

class SortReadFault : public testing::TestWithParam<std::tuple<int, read_fault>> {
  protected:
    testing_support::current_scratch_directory scratch_;
};

TEST_P(SortReadFault, StopsWithItsReportAndLeavesBolAsItWas) {
    const auto& [count, fault] = GetParam();
    const std::string before = falling_file(count);
    std::ofstream("bol", std::ios::binary) << before;
    const std::size_t reads = reads_of_a_sort();
    ASSERT_GT(reads, 0u);
    ASSERT_NE(file_named("bol"), before) << "the clean sort did not sort";

    // The first read and the last, whichever thread makes them.
    for (const std::size_t number : {std::size_t{1}, reads}) {
        SCOPED_TRACE("fault at read " + std::to_string(number) + " of " + std::to_string(reads));
        std::ofstream("bol", std::ios::binary | std::ios::trunc) << before;
        EXPECT_EXIT(sort_with({number, fault.how, fault.error}),
                    testing::ExitedWithCode(fault.code), "");
        EXPECT_TRUE(file_named("bol") == before) << "\"bol\" changed";
        EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{"bol"});
    }
}

std::string case_name(const testing::TestParamInfo<std::tuple<int, read_fault>>& info) {
    return std::string(std::get<1>(info.param).name) + "In" +
           std::to_string(std::get<0>(info.param));
}

// One thread reads 1,000 records; 300,000 are read side by side.
INSTANTIATE_TEST_SUITE_P(Files, SortReadFault,
                         testing::Combine(testing::Values(1000, 300'000),
                                          testing::ValuesIn(read_faults)),
                         case_name);

// ---- A file cut short by another program while the sort reads it ----

// Sorts with `bol` cut to `kept_bytes` just before the first call of kind `cut_at`; the
// program's exit ends the test's child process.
void sort_cut_at(records::file_call cut_at, std::uintmax_t kept_bytes) {
    records::faulty_file_port files;
    const records::files_in_force in_force(files);
    files.before_first(cut_at, [kept_bytes] { fs::resize_file("bol", kept_bytes); });
    testing_support::scripted_terminal terminal;
    terminal.type("\n");
    operations::sort_by_name();
}

struct reading_cut {
    const char* name;
    records::file_call cut_at;
};

void PrintTo(const reading_cut& cut, std::ostream* out) {
    *out << cut.name;
}

// Once the records are counted and before any is read; and once the first of them are read
// (their cached pages are let go just after).
const reading_cut reading_cuts[] = {
    {"BeforeItsFirstRead", records::file_call::read_at},
    {"AfterItsFirstRecordsAreRead", records::file_call::drop_cached},
};

class SortOfAFileCutShort : public testing::TestWithParam<reading_cut> {
  protected:
    testing_support::current_scratch_directory scratch_;
};

TEST_P(SortOfAFileCutShort, StopsWith100AndLeavesBolAsTheOtherProgramCutIt) {
    const std::string before = falling_file(300'000);
    std::ofstream("bol", std::ios::binary) << before;
    const std::uintmax_t kept = before.size() / 10;

    EXPECT_EXIT(sort_cut_at(GetParam().cut_at, kept), testing::ExitedWithCode(100), "");

    EXPECT_TRUE(file_named("bol") == before.substr(0, kept)) << "\"bol\" is not as it was cut";
    EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{"bol"});
}

INSTANTIATE_TEST_SUITE_P(Cuts, SortOfAFileCutShort, testing::ValuesIn(reading_cuts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
