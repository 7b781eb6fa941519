#include "records/register_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records/record_core.hpp"
#include "support/file_system.hpp"
#include "support/scratch_directory.hpp"

namespace records {
namespace {

namespace fs = std::filesystem;

std::string contents_of(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const char* path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Two records and part of a third.
const std::string register_bytes = std::string(310, 'r') + std::string(40, 'p');

struct stat status_of(const char* path) {
    struct stat found {};
    ::stat(path, &found);
    return found;
}

// Keeps a backup of "bol" as the program's creation does: open under the exclusive lock, copy.
file_outcome keep_backup_of_bol() {
    record_core file;
    if (file_outcome failure = file.open("bol", O_RDWR, lock_kind::exclusive)) {
        return failure;
    }
    const result<file_status> status = file.status();
    if (file_outcome failure = status.failure()) {
        return failure;
    }
    return keep_backup("bol", file.descriptor(), *status);
}

class RegisterBackup : public testing::Test {
  protected:
    testing_support::current_scratch_directory scratch_;
};

TEST_F(RegisterBackup, KeepsEveryByteWithTheModeAndReplacesTheOneBefore) {
    put("bol", register_bytes);
    fs::permissions("bol", static_cast<fs::perms>(0604));
    put("bol.bak", "the one before");
    ASSERT_FALSE(keep_backup_of_bol());
    EXPECT_EQ(contents_of("bol.bak"), register_bytes);
    EXPECT_EQ(status_of("bol.bak").st_mode & 07777, 0604u);
    EXPECT_EQ(contents_of("bol"), register_bytes);
    EXPECT_EQ(testing_support::names_in("."), (std::vector<std::string>{"bol", "bol.bak"}));
}

TEST_F(RegisterBackup, GivesTheBackupTheOwnerAndGroupOfTheFileWhereTheWriterMay) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    put("bol", register_bytes);
    ASSERT_EQ(::chown("bol", 65534, 65534), 0);
    ASSERT_FALSE(keep_backup_of_bol());
    EXPECT_EQ(status_of("bol.bak").st_uid, 65534u);
    EXPECT_EQ(status_of("bol.bak").st_gid, 65534u);
}

TEST_F(RegisterBackup, ALeftoverOfAKilledBackupGoesWithTheNextOne) {
    put("bol", register_bytes);
    put(".bol.bak.new-0123456789abcdef0123456789abcdef", "half");
    ASSERT_FALSE(keep_backup_of_bol());
    EXPECT_EQ(testing_support::names_in("."), (std::vector<std::string>{"bol", "bol.bak"}));
}

TEST_F(RegisterBackup, OnlyARegularFileWithARecordIsWorthKeeping) {
    file_status status;
    status.mode = S_IFREG | 0660;
    status.size = 154;
    EXPECT_FALSE(worth_keeping(status));
    status.size = 155;
    EXPECT_TRUE(worth_keeping(status));
    status.mode = S_IFCHR | 0660;
    EXPECT_FALSE(worth_keeping(status));
}

TEST_F(RegisterBackup, RestoreGivesBackEveryByteAndKeepsWhatItReplaces) {
    put("bol", std::string(155, 'n'));
    put("bol.bak", register_bytes);
    const result<restored_counts> counts = restore_backup("bol");
    ASSERT_FALSE(counts.failed());
    EXPECT_EQ(counts->old_count, 1);
    EXPECT_EQ(counts->new_count, 2);
    EXPECT_EQ(contents_of("bol"), register_bytes);
    EXPECT_EQ(contents_of("bol.bak"), std::string(155, 'n'));
    ASSERT_FALSE(restore_backup("bol").failed());
    EXPECT_EQ(contents_of("bol"), std::string(155, 'n'));
}

TEST_F(RegisterBackup, RestoreOverAnEmptiedFileLeavesTheBackupAsItIs) {
    put("bol", "");
    put("bol.bak", register_bytes);
    ASSERT_FALSE(restore_backup("bol").failed());
    EXPECT_EQ(contents_of("bol"), register_bytes);
    EXPECT_EQ(contents_of("bol.bak"), register_bytes);
}

TEST_F(RegisterBackup, RestoreWithoutABackupChangesNothing) {
    put("bol", register_bytes);
    const file_outcome failure = restore_backup("bol").failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, ENOENT);
    EXPECT_EQ(contents_of("bol"), register_bytes);
}

}  // namespace
}  // namespace records
