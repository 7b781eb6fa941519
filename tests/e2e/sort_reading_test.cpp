// How the sort holds "bol" end to end, where holding it by a mapping ended in a signal: a sparse
// file on a file system so full that its holes cannot be given pages, and a large file rewritten
// where it stands after its new file was written whole, so that the writing starts over while
// the records are still held.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"
#include "support/file_system.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::small_tmpfs;

constexpr int sort_choice = 6;
using namespace testing_support::exit_codes;

struct stat status_of(const fs::path& path) {
    struct stat found {};
    if (::stat(path.c_str(), &found) != 0) {
        ADD_FAILURE() << "cannot stat " << path << ": " << std::strerror(errno);
    }
    return found;
}

// Writes `path` until the file system it is on has no room left.
testing::AssertionResult fill_up_with(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return testing::AssertionFailure() << "cannot create " << path;
    }
    const std::string block(4096, 'x');
    while (::write(descriptor, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    ::close(descriptor);
    if (error != ENOSPC) {
        return testing::AssertionFailure() << "filling stopped with " << std::strerror(error);
    }
    return testing::AssertionSuccess();
}

const std::string unsorted = patient("Сидоров Пётр", 1977, -1, "бронхит") +
                             patient("Иванов Иван", 1950, 3, "грипп") +
                             patient("Петрова Анна", 1961, 12, "ангина");

// A file of `head` and then holes up to `size` bytes.
struct sparse_file {
    const char* name;
    std::string head;
    bool in_order;  // only the listing is left to do: the file is not written
};

void PrintTo(const sparse_file& file, std::ostream* out) {
    *out << file.name;
}

class SortOfASparseFileOnAFullFileSystem : public program_test,
                                           public testing::WithParamInterface<sparse_file> {};

TEST_P(SortOfASparseFileOnAFullFileSystem, EndsAsItMustAndLeavesBolAsItWas) {
    constexpr off_t size = 40 * 1024 * 1024;
    const fs::path disk = directory / "disk";
    const small_tmpfs tmpfs(disk, 1024 * 1024);
    if (!tmpfs.mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here: "
                     << std::strerror(tmpfs.error());
    }
    directory.write_file("disk/bol", GetParam().head);
    ASSERT_EQ(::truncate((disk / "bol").c_str(), size), 0) << std::strerror(errno);
    ASSERT_TRUE(fill_up_with(disk / "filler"));
    const struct stat before = status_of(disk / "bol");

    launch_options options = in_directory();
    options.working_directory = disk;
    ASSERT_TRUE(start_at_menu(options));
    choose(sort_choice);
    if (GetParam().in_order) {
        EXPECT_TRUE(wait_for_closing_prompt());
        EXPECT_TRUE(back_to_menu());
        EXPECT_TRUE(leave());
    } else {
        // The holes read as zeros; the sorted file finds no room.
        EXPECT_TRUE(stopped_with(code_write_incomplete, report_check::alone_on_screen));
    }

    const struct stat after = status_of(disk / "bol");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const std::string now = directory.read_file("disk/bol");
    EXPECT_TRUE(same_bytes(now.substr(0, GetParam().head.size()), GetParam().head));
    EXPECT_EQ(now.find_first_not_of('\0', GetParam().head.size()), std::string::npos)
        << "the holes no longer read as zeros";
    EXPECT_EQ(names_in(disk), (std::vector<std::string>{"bol", "filler"}));
}

INSTANTIATE_TEST_SUITE_P(Files, SortOfASparseFileOnAFullFileSystem,
                         testing::Values(sparse_file{"RecordsOutOfOrder", unsorted, false},
                                         sparse_file{"HolesOnly", "", true}),
                         [](const testing::TestParamInfo<sparse_file>& info) {
                             return std::string(info.param.name);
                         });

class SortInPlaceTest : public program_test {};

// Root's file that anyone may write: the user's new file cannot be given to root, so the sort
// rewrites "bol" where it stands from the records it holds, from the first again.
TEST_F(SortInPlaceTest, StartsOverWhereTheNewFileCannotTakeThePlaceOfBol) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running the program as another user needs root";
    }
    constexpr std::int32_t count = 300'000;
    write_bol(numbered_file(count, true));
    ASSERT_EQ(::chmod((directory / "bol").c_str(), 0666), 0);
    const struct stat before = status_of(directory / "bol");

    ASSERT_TRUE(start_at_menu(as_nobody()));
    choose(sort_choice);
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());

    const struct stat after = status_of(directory / "bol");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_TRUE(same_bytes(read_bol(), numbered_file(count, false)));
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"bol"});
}

}  // namespace
}  // namespace e2e
