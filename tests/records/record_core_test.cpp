#include "records/record_core.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/file_system.hpp"
#include "support/scratch_directory.hpp"

namespace records {
namespace {

namespace fs = std::filesystem;

class RecordCore : public testing::Test {
  protected:
    // scratch_ is constructed before this body runs, so both files land in the scratch directory.
    // 310 bytes are two whole records.
    RecordCore() {
        std::ofstream("bol", std::ios::binary) << std::string(310, 'r');
        // What a sort killed while it wrote its new file leaves: a new file nobody holds locked.
        std::ofstream(".bol.new-0123456789abcdef0123456789abcdef", std::ios::binary) << "half";
    }
    static bool leftover_there() { return fs::exists(".bol.new-0123456789abcdef0123456789abcdef"); }
    testing_support::current_scratch_directory scratch_;
};

TEST_F(RecordCore, ALeftoverOfAKilledReplacementGoesWithTheNextChange) {
    record_core file;
    ASSERT_FALSE(file.open("bol", O_RDWR, lock_kind::exclusive));
    EXPECT_FALSE(leftover_there());
    EXPECT_FALSE(file.close());
}

TEST_F(RecordCore, AReaderLeavesALeftoverAlone) {
    record_core file;
    ASSERT_FALSE(file.open("bol", O_RDONLY, lock_kind::shared));
    EXPECT_TRUE(leftover_there());
    EXPECT_FALSE(file.close());
}

// ---- A deletion made only while the listed records are as listed ----

std::string numbered_records(std::int64_t count) {
    // Each record starts with its own number in decimal digits and is zero after that, so a lost
    // or misplaced record shows in a comparison.
    std::string bytes(static_cast<std::size_t>(count) * record_size, '\0');
    for (std::int64_t number = 0; number < count; ++number) {
        const std::string text = std::to_string(number);
        bytes.replace(static_cast<std::size_t>(number) * record_size, text.size(), text);
    }
    return bytes;
}

std::string contents_of(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class meanwhile { nothing, record_changed, record_removed, record_added };

struct listed_deletion_case {
    const char* name;
    std::int64_t count;
    // The records the desk's screens showed: `shown` from `shown_first` on.
    std::int64_t shown_first;
    std::int64_t shown;
    std::int64_t position;
    meanwhile other_desk;
    std::int64_t other_record;  // the record another desk changed or removed
    bool removed;
};

void PrintTo(const listed_deletion_case& c, std::ostream* out) {
    *out << c.name;
}

// A deletion goes through while the record at its number and every record shown before it are
// as shown; a change behind it, or before it where nothing was shown, does not matter. Near the
// front of a long file the deletion writes a new file, near the end it moves records in place.
const listed_deletion_case listed_deletion_cases[] = {
    {"LastPageAsShown", 140'000, 139'989, 11, 139'995, meanwhile::nothing, 0, true},
    {"LastPageWithARecordShownBeforeChanged", 140'000, 139'989, 11, 139'995,
     meanwhile::record_changed, 139'990, false},
    {"LastPageWithTheDeletedRecordChanged", 140'000, 139'989, 11, 139'995,
     meanwhile::record_changed, 139'995, false},
    {"LastPageWithARecordShownBehindChanged", 140'000, 139'989, 11, 139'995,
     meanwhile::record_changed, 139'999, true},
    {"LastPageWithARecordNeverShownChanged", 140'000, 139'989, 11, 139'995,
     meanwhile::record_changed, 5, true},
    {"LastPageWithARecordBeforeItRemoved", 140'000, 139'989, 11, 139'995, meanwhile::record_removed,
     5, false},
    {"LastPageWithARecordAddedBehind", 140'000, 139'989, 11, 139'995, meanwhile::record_added, 0,
     true},
    {"FirstPageThroughANewFileWithARecordBehindChanged", 140'000, 0, 11, 0,
     meanwhile::record_changed, 70'000, true},
    {"FirstPageThroughANewFileWithTheDeletedRecordChanged", 140'000, 0, 11, 0,
     meanwhile::record_changed, 0, false},
    {"ShortFileShownWholeWithARecordBehindChanged", 10, 0, 10, 3, meanwhile::record_changed, 7,
     true},
    {"ShortFileShownWholeWithARecordBeforeChanged", 10, 0, 10, 3, meanwhile::record_changed, 2,
     false},
    {"RecordNoLongerInTheFile", 20, 9, 11, 19, meanwhile::record_removed, 0, false},
    // Over 64 MiB the new file is written past the cache where the file system allows it, its
    // last bytes short of a block through the cache.
    {"FirstOfAFileWrittenPastTheCache", 440'000, 0, 11, 0, meanwhile::nothing, 0, true},
    {"InsideAPieceOfAFileWrittenPastTheCache", 440'000, 123'451, 11, 123'457, meanwhile::nothing, 0,
     true},
};

class ListedDeletion : public testing::TestWithParam<listed_deletion_case> {
  protected:
    testing_support::current_scratch_directory scratch_;
};

TEST_P(ListedDeletion, RemovesTheRecordOnlyWhenTheRecordsShownUpToItAreAsShown) {
    const listed_deletion_case& given = GetParam();
    std::string bytes = numbered_records(given.count);
    listed_records listed;
    std::vector<patient_record> shown(static_cast<std::size_t>(given.shown));
    std::memcpy(shown.data(),
                bytes.data() + static_cast<std::size_t>(given.shown_first) * record_size,
                shown.size() * record_size);
    listed.note(given.shown_first, shown);
    const auto byte_of = [](std::int64_t record) {
        return static_cast<std::size_t>(record) * record_size + 100;
    };
    switch (given.other_desk) {
        case meanwhile::nothing:
            break;
        case meanwhile::record_changed:
            bytes[byte_of(given.other_record)] = 'x';
            break;
        case meanwhile::record_removed:
            bytes.erase(static_cast<std::size_t>(given.other_record) * record_size, record_size);
            break;
        case meanwhile::record_added:
            bytes += numbered_records(1);
            break;
    }
    std::ofstream("bol", std::ios::binary) << bytes;

    record_core file;
    ASSERT_FALSE(file.open("bol", O_RDWR, lock_kind::exclusive));
    const result<bool> as_listed = file.remove_listed_record(given.position, listed);
    ASSERT_FALSE(as_listed.failed());
    ASSERT_FALSE(file.close());

    EXPECT_EQ(*as_listed, given.removed);
    if (given.removed) {
        bytes.erase(static_cast<std::size_t>(given.position) * record_size, record_size);
    }
    EXPECT_TRUE(contents_of("bol") == bytes) << "bol is neither as expected";
    EXPECT_EQ(testing_support::names_in("."), std::vector<std::string>{"bol"});
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ListedDeletion, testing::ValuesIn(listed_deletion_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace records
