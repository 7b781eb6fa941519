#include "records/file_replacement.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "records/record_core.hpp"
#include "support/faulty_file_port.hpp"
#include "support/file_system.hpp"
#include "support/scratch_directory.hpp"

namespace records {
namespace {

namespace fs = std::filesystem;
using testing_support::names_in;

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FileReplacement : public testing::Test {
  protected:
    FileReplacement() { std::ofstream("bol", std::ios::binary) << "old"; }

    // Replaces "bol" with "new", `meanwhile` running while the new file is being written; whether
    // the new file took its place.
    bool replace(const std::function<void()>& meanwhile = {}) {
        file_status like;
        const int descriptor = ::open("bol", O_RDONLY | O_CLOEXEC);
        EXPECT_FALSE(files().status(descriptor, like).failed());
        ::close(descriptor);
        const result<int> replaced =
            replace_whole("bol", &like, [&](file_replacement& replacement) {
                if (meanwhile) {
                    meanwhile();
                }
                return replacement.write("new", 3, 0);
            });
        if (replaced.failed() || *replaced == kept_in_place) {
            return false;
        }
        ::close(*replaced);
        return true;
    }

    testing_support::current_scratch_directory scratch_;
};

// A new file's name that another program made first is passed by: the new contents never go
// into a file someone else made.
TEST_F(FileReplacement, NeverWritesIntoANameAnotherMadeFirst) {
    faulty_file_port port;
    std::string planted;
    port.before_each_open([&](const std::string& path) {
        if (planted.empty() && path.find(".bol.new-") != std::string::npos) {
            planted = path;
            std::ofstream(path, std::ios::binary) << "planted";
        }
    });
    const files_in_force watched(port);
    EXPECT_TRUE(replace());
    ASSERT_FALSE(planted.empty());
    EXPECT_EQ(read_whole(planted), "planted");
    EXPECT_EQ(read_whole("bol"), "new");
}

// A writer holds its new file locked, so the sweep of leftovers that another change makes
// meanwhile leaves it alone.
TEST_F(FileReplacement, ANewFileBeingWrittenOutlivesTheSweepOfLeftovers) {
    std::vector<std::string> during;
    EXPECT_TRUE(replace([&] {
        remove_leftovers("bol");
        during = names_in(".");
    }));
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(during[0].starts_with(".bol.new-")) << during[0];
    EXPECT_EQ(read_whole("bol"), "new");
}

TEST_F(FileReplacement, TheSweepOfLeftoversRemovesANewFileNobodyHolds) {
    std::ofstream(".bol.new-0123456789abcdef0123456789abcdef", std::ios::binary) << "half";
    std::ofstream(".bol.other", std::ios::binary) << "kept";
    remove_leftovers("bol");
    EXPECT_EQ(names_in("."), (std::vector<std::string>{".bol.other", "bol"}));
}

// A desk of the group sorting another desk's file: the new file cannot get the owner, but gets
// the group and mode, and so stands in for the old one (no journal of the whole file).
TEST(GroupReplacement, ADeskOfTheGroupReplacesAnothersFileThroughANewOne) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as other users needs root";
    }
    const testing_support::current_scratch_directory scratch;
    constexpr gid_t desks = 60100;
    constexpr uid_t owner = 60101;
    constexpr uid_t desk = 60102;
    const std::string old_bytes = std::string(155, 'b') + std::string(155, 'a');
    std::ofstream("bol", std::ios::binary) << old_bytes;
    ASSERT_EQ(::chown("bol", owner, desks), 0);
    ASSERT_EQ(::chmod("bol", 0660), 0);
    ASSERT_EQ(::chown(".", 0, desks), 0);
    ASSERT_EQ(::chmod(".", 0770), 0);
    struct stat before {};
    ASSERT_EQ(::stat("bol", &before), 0);

    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t groups[] = {desks};
        if (::setgroups(1, groups) != 0 || ::setgid(desk) != 0 || ::setuid(desk) != 0) {
            ::_exit(3);
        }
        ::umask(022);
        std::vector<patient_record> records(2);
        std::memcpy(records[0].bytes.data(), old_bytes.data() + 155, 155);
        std::memcpy(records[1].bytes.data(), old_bytes.data(), 155);
        const record_fetch fetch = [&](std::int64_t first, std::span<patient_record> into) {
            std::copy_n(records.begin() + first, into.size(), into.begin());
        };
        record_core file;
        const bool done = !file.open("bol", O_RDWR, lock_kind::exclusive) &&
                          !file.replace_contents(2, runs_of(2, fetch), {}) && !file.close();
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    struct stat after {};
    ASSERT_EQ(::stat("bol", &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, desk);
    EXPECT_EQ(after.st_gid, desks);
    EXPECT_EQ(after.st_mode & 07777, 0660u);
    EXPECT_EQ(read_whole("bol"), old_bytes.substr(155) + old_bytes.substr(0, 155));
    EXPECT_EQ(names_in("."), std::vector<std::string>{"bol"});
}

// An import into a missing file makes it empty and locked first, as a creation does: a desk that
// makes the file meanwhile either waits for the import or is waited for, and what it wrote is
// counted as replaced, never lost unsaid.
TEST(ReplaceFile, IntoAMissingFileHoldsOffADeskThatMakesItMeanwhile) {
    const testing_support::current_scratch_directory scratch;
    const std::string desks_records(2 * record_size, 'd');
    bool desk_wrote = false;
    faulty_file_port port;
    port.before_first(file_call::list_directory, [&] {
        // A desk's creation: makes the file (or opens the one there) and writes only under the
        // exclusive lock.
        const int descriptor = ::open("bol", O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(descriptor, F_OFD_SETLK, &whole) == 0) {
            desk_wrote = ::pwrite(descriptor, desks_records.data(), desks_records.size(), 0) ==
                         static_cast<ssize_t>(desks_records.size());
        }
        ::close(descriptor);
    });
    const files_in_force watched(port);
    const std::vector<patient_record> imported(3);
    const record_fetch fetch = [&](std::int64_t first, std::span<patient_record> into) {
        std::copy_n(imported.begin() + first, into.size(), into.begin());
    };
    const result<std::int64_t> old_count = replace_file("bol", 3, fetch);
    ASSERT_FALSE(old_count.failed());
    EXPECT_EQ(*old_count, desk_wrote ? 2 : 0);
    EXPECT_FALSE(desk_wrote) << "the desk wrote into a file the import then replaced unlocked";
    EXPECT_EQ(read_whole("bol").size(), 3 * record_size);
}

}  // namespace
}  // namespace records
