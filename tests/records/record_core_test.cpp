#include "records/record_core.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdint>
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

enum class meanwhile { nothing, record_changed, deleted_record_changed, record_added };

struct listed_deletion_case {
    const char* name;
    std::int64_t count;
    std::int64_t position;
    meanwhile other_desk;
    bool removed;
};

void PrintTo(const listed_deletion_case& c, std::ostream* out) {
    *out << c.name;
}

// Long files are checked beside the writing of their new file, short ones and deletions near the
// end before anything is written.
const listed_deletion_case listed_deletion_cases[] = {
    {"LongFileAsListed", 140'000, 0, meanwhile::nothing, true},
    {"LongFileWithARecordChanged", 140'000, 0, meanwhile::record_changed, false},
    {"LongFileWithTheDeletedRecordChanged", 140'000, 70'000, meanwhile::deleted_record_changed,
     false},
    {"LongFileWithARecordAddedBehind", 140'000, 0, meanwhile::record_added, true},
    {"NearTheEndOfALongFileWithARecordChanged", 140'000, 139'000, meanwhile::record_changed, false},
    {"ShortFileWithARecordChanged", 300, 0, meanwhile::record_changed, false},
    {"ShortFileAsListed", 300, 299, meanwhile::nothing, true},
};

class ListedDeletion : public testing::TestWithParam<listed_deletion_case> {
  protected:
    testing_support::current_scratch_directory scratch_;
};

TEST_P(ListedDeletion, RemovesTheRecordOnlyWhenTheListedRecordsAreAsListed) {
    const listed_deletion_case& given = GetParam();
    std::string bytes = numbered_records(given.count);
    std::ofstream("bol", std::ios::binary) << bytes;
    listed_records listed{given.count, 0};
    {
        record_core reader;
        ASSERT_FALSE(reader.open("bol", O_RDONLY, lock_kind::shared));
        ASSERT_FALSE(reader.records_checksum(given.count, listed.checksum));
        ASSERT_FALSE(reader.close());
    }
    const auto byte_of = [](std::int64_t record) {
        return static_cast<std::size_t>(record) * record_size + 100;
    };
    switch (given.other_desk) {
        case meanwhile::nothing:
            break;
        case meanwhile::record_changed:
            bytes[byte_of(given.count / 3)] = 'x';
            break;
        case meanwhile::deleted_record_changed:
            bytes[byte_of(given.position)] = 'x';
            break;
        case meanwhile::record_added:
            bytes += numbered_records(1);
            break;
    }
    std::ofstream("bol", std::ios::binary) << bytes;

    record_core file;
    ASSERT_FALSE(file.open("bol", O_RDWR, lock_kind::exclusive));
    bool as_listed = !given.removed;
    ASSERT_FALSE(file.remove_listed_record(given.position, listed, as_listed));
    ASSERT_FALSE(file.close());

    EXPECT_EQ(as_listed, given.removed);
    if (given.removed) {
        bytes.erase(static_cast<std::size_t>(given.position) * record_size, record_size);
    }
    EXPECT_TRUE(contents_of("bol") == bytes) << "bol is neither as expected";
    EXPECT_EQ(testing_support::names_in("."), std::vector<std::string>{"bol"});
}

INSTANTIATE_TEST_SUITE_P(Cases, ListedDeletion, testing::ValuesIn(listed_deletion_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace records
