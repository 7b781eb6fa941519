#include "exchange/record_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/commands.hpp"
#include "record_samples.hpp"
#include "records/rollback_journal.hpp"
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
                // new file already in place. An old file is first kept as "bol.bak", renamed
                // into place before the new "bol" is.
                const auto first_call = port.calls().begin();
                const auto failed_at = first_call + static_cast<std::ptrdiff_t>(call - 1);
                const auto renames = std::count(first_call, failed_at, records::file_call::rename);
                const bool backed_up = existing && renames >= 1;
                const bool renamed = renames >= (existing ? 2 : 1);
                EXPECT_EQ(after, renamed ? image_of(new_records) : before)
                    << "call " << call << ", " << records::call_name(*port.failed_call());
                std::vector<std::string> expected;
                if (existing || renamed) {
                    expected.emplace_back("bol");
                }
                if (backed_up) {
                    expected.emplace_back("bol.bak");
                    EXPECT_EQ(read_file("bol.bak"), before) << "call " << call;
                }
                // A missing file is made empty and locked first, as a creation makes it; a
                // failure in opening it leaves it so.
                const bool made_empty =
                    !existing && !renamed && fs::exists("bol") && fs::file_size("bol") == 0;
                EXPECT_EQ(names_in(scratch.path()),
                          made_empty ? std::vector<std::string>{"bol"} : expected)
                    << "call " << call;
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

// ---- The check tells what the repair of a change cut part way did ----

// An edit of record 1 journaled, then cut with half its record written.
void cut_edit(const std::string& old_bytes) {
    std::ofstream("bol", std::ios::binary) << old_bytes;
    const std::string record(records::record_size, 'c');
    const int descriptor = ::open("bol", O_RDWR);
    ASSERT_GE(descriptor, 0);
    records::file_status status;
    ASSERT_FALSE(records::files().status(descriptor, status).failed());
    const records::change_in_place edit{
        0, static_cast<std::int64_t>(records::record_size), status.size, false,
        [&](const records::byte_pieces& put) {
            return put(std::as_bytes(std::span(record.data(), record.size())));
        }};
    ASSERT_FALSE(records::write_journal("bol", descriptor, status, edit));
    ASSERT_EQ(::pwrite(descriptor, record.data(), 70, 10), 70);
    ::close(descriptor);
}

struct checked {
    int exit_code;
    std::string findings;
};

checked check_bol() {
    std::ostringstream findings;
    std::ostringstream errors;
    const int code = check_file("bol", false, findings, errors);
    EXPECT_EQ(errors.str(), "");
    return {code, findings.str()};
}

TEST(CheckOfACutChange, SaysItWasRolledBackAndFindsTheFileSound) {
    testing_support::current_scratch_directory scratch;
    const std::string before = file_image({patient("Иванов Иван"_cp866, 1950, 3, "грипп"_cp866)});
    cut_edit(before);
    const checked result = check_bol();
    EXPECT_EQ(result.findings, "bol: прерванное изменение отменено по журналу .bol.journal\n");
    EXPECT_EQ(result.exit_code, exit_success);
    EXPECT_EQ(read_file("bol"), before);
}

TEST(CheckOfACutChange, SaysAJournalOfAnotherFileWasPutAsideAndFindsTheFileUnproved) {
    testing_support::current_scratch_directory scratch;
    const std::string backup = file_image({patient("Петров Пётр"_cp866, 1960, 4, "корь"_cp866)});
    cut_edit(file_image({patient("Иванов Иван"_cp866, 1950, 3, "грипп"_cp866)}));
    fs::remove("bol");
    std::ofstream("bol", std::ios::binary) << backup;  // a backup copied in after the cut
    const checked result = check_bol();
    EXPECT_EQ(result.exit_code, exit_bad_data);
    EXPECT_TRUE(
        result.findings.starts_with("bol: журнал .bol.journal не применён (байты файла не "
                                    "совпадают ни с прежними, ни с новыми байтами "
                                    "журнала) и оставлен для администратора как "
                                    ".bol.journal.refused-"))
        << result.findings;
    EXPECT_EQ(read_file("bol"), backup);
    EXPECT_FALSE(fs::exists(".bol.journal"));
}

// The file removed after a cut and imported anew: the journal beside it is not the new file's.
TEST(ImportAfterACut, IntoAMissingFileLeavesTheJournalBesideItUnapplied) {
    testing_support::current_scratch_directory scratch;
    cut_edit(file_image({patient("Иванов Иван"_cp866, 1950, 3, "грипп"_cp866),
                         patient("Петров Пётр"_cp866, 1960, 4, "корь"_cp866)}));
    fs::remove("bol");
    const record_batches imported = {std::vector<records::patient_record>(4)};
    EXPECT_EQ(replace_record_file("bol", imported), 0);
    EXPECT_EQ(read_file("bol"), file_image(imported.front()));
    EXPECT_FALSE(fs::exists(".bol.journal"));
    const std::vector<std::string> names = names_in(".");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with(".bol.journal.refused-")) << names[0];
}

}  // namespace
}  // namespace exchange
