#include "exchange/record_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record_samples.hpp"
#include "support/faulty_file_port.hpp"
#include "support/file_system.hpp"
#include "support/scratch_directory.hpp"
#include "text/cp866.hpp"

namespace exchange {
namespace {

namespace fs = std::filesystem;
using testing_support::names_in;
using namespace text::literals;
using testing::file_image;
using testing::patient;

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

const record_batches new_records = {
    {patient("Иванов"_cp866, 1950, 3, "грипп"_cp866), patient("Петрова"_cp866, 1961, 12, "")},
    {patient("Сидоров"_cp866, 1977, -1, "ОРЗ"_cp866)}};

std::string image_of(const record_batches& runs) {
    std::string image;
    for (const auto& run : runs) {
        image += file_image(run);
    }
    return image;
}

// Replaces "bol" (holding `before`, or missing when `before` is empty) with the injected fault
// at call `call`; returns whether the replacement reported a failure.
bool replace_with_fault(std::size_t call, int error, const std::string& before,
                        records::faulty_file_port& port) {
    if (!before.empty()) {
        std::ofstream("bol", std::ios::binary) << before;
    }
    port.inject({call, records::injected_fault::kind::error, error});
    const records::files_in_force in_force(port);
    try {
        replace_record_file("bol", new_records);
    } catch (const file_error& failure) {
        EXPECT_EQ(failure.error(), error);
        EXPECT_EQ(std::string(failure.what()).rfind("bol: ", 0), 0u) << failure.what();
        return true;
    }
    return false;
}

// Every file call in turn fails: the replacement either still succeeds (a failure it may
// overlook, such as a directory it could not list) or reports it, and then "bol" is byte for
// byte as it was and no new file is left beside it.
TEST(ReplaceRecordFile, AFailureAtAnyCallLeavesTheOldFileAndNoNewOne) {
    for (const bool existing : {true, false}) {
        const std::string before = existing ? std::string(400, 'o') : std::string();
        for (std::size_t call = 1;; ++call) {
            testing_support::current_scratch_directory scratch;
            records::faulty_file_port port;
            const bool failed = replace_with_fault(call, EIO, before, port);
            if (!port.fault_met()) {
                EXPECT_FALSE(failed);
                EXPECT_EQ(read_file("bol"), image_of(new_records));
                break;  // past the last call
            }
            const std::string after = read_file("bol");
            if (failed) {
                // Only a failure after the rename (syncing the directory, closing) finds the
                // new file already in place.
                const auto first_call = port.calls().begin();
                const auto failed_at = first_call + static_cast<std::ptrdiff_t>(call - 1);
                const bool renamed =
                    std::find(first_call, failed_at, records::file_call::rename) != failed_at;
                EXPECT_EQ(after, renamed ? image_of(new_records) : before)
                    << "call " << call << ", " << records::call_name(*port.failed_call());
                const std::vector<std::string> expected = existing || renamed
                                                              ? std::vector<std::string>{"bol"}
                                                              : std::vector<std::string>{};
                EXPECT_EQ(names_in(scratch.path()), expected) << "call " << call;
            } else {
                EXPECT_EQ(after, image_of(new_records)) << "call " << call;
            }
        }
    }
}

TEST(ReplaceRecordFile, KeepsTheModeOfTheOldFile) {
    testing_support::current_scratch_directory scratch;
    std::ofstream("bol", std::ios::binary) << "old";
    fs::permissions("bol", static_cast<fs::perms>(0604));
    replace_record_file("bol", new_records);
    EXPECT_EQ(read_file("bol"), image_of(new_records));
    EXPECT_EQ(fs::status("bol").permissions(), static_cast<fs::perms>(0604));
}

TEST(ReplaceRecordFile, AFileWithTwoNamesIsRewrittenInPlaceSoBothSeeIt) {
    testing_support::current_scratch_directory scratch;
    std::ofstream("bol", std::ios::binary) << std::string(1000, 'o');
    fs::create_hard_link("bol", "other");
    replace_record_file("bol", new_records);
    EXPECT_EQ(read_file("bol"), image_of(new_records));
    EXPECT_EQ(read_file("other"), image_of(new_records));
}

TEST(ReplaceRecordFile, ALinkLeadingNowhereIsRefused) {
    testing_support::current_scratch_directory scratch;
    fs::create_symlink("missing", "bol");
    EXPECT_THROW(replace_record_file("bol", new_records), file_error);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("bol")));
    EXPECT_FALSE(fs::exists("missing"));
}

}  // namespace
}  // namespace exchange
