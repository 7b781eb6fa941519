// The record file under real faults end to end: a sort on a disk too small for a second copy,
// a sort killed part way, a sort short of memory, an addition behind more than 2^32 records, and
// how the sort puts its new file in place of "bol" (owner, mode, links) or, where it cannot,
// rewrites "bol" where it stands.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"
#include "support/file_system.hpp"
#include "support/sanitizer.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::small_tmpfs;

constexpr int sort_choice = 6;
using namespace testing_support::exit_codes;

using testing_support::built_with_sanitizer;

bool is_new_file_name(std::string_view name) {
    return name.starts_with(".") && name.find(".new-") != std::string_view::npos;
}

// Whether a new file of a sort stands in the directory.
bool holds_a_new_file(const fs::path& directory) {
    const std::vector<std::string> names = names_in(directory);
    return std::any_of(names.begin(), names.end(), is_new_file_name);
}

struct stat status_of(const fs::path& path) {
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0) {
        ADD_FAILURE() << "cannot stat " << path << ": " << std::strerror(errno);
    }
    return found;
}

bool same_time(const timespec& left, const timespec& right) {
    return left.tv_sec == right.tv_sec && left.tv_nsec == right.tv_nsec;
}

// A file's bytes summed up, read in blocks: enough to tell whether a large file changed.
std::uint64_t fingerprint(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return 0;
    }
    std::uint64_t hash = 1469598103934665603u;
    std::vector<unsigned char> block(1 << 20);
    for (;;) {
        const ssize_t got = ::read(descriptor, block.data(), block.size());
        if (got <= 0) {
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            hash = (hash ^ block[static_cast<std::size_t>(i)]) * 1099511628211u;
        }
    }
    ::close(descriptor);
    return hash;
}

class FileSafetyTest : public program_test {
  protected:
    // A whole sort: the sorted listing, its closing prompt, back to the menu and out.
    testing::AssertionResult sort_through(launch_options options) {
        if (auto menu = start_at_menu(std::move(options)); !menu) {
            return menu;
        }
        choose(sort_choice);
        if (auto prompt = wait_for_closing_prompt(); !prompt) {
            return prompt;
        }
        if (auto menu = back_to_menu(); !menu) {
            return menu;
        }
        return leave();
    }
    testing::AssertionResult sort_through() { return sort_through(in_directory()); }
};

// ---- A disk too small for a second copy ----

TEST_F(FileSafetyTest, SortWithoutRoomForASecondCopyStopsWith101AndLeavesBolAsItWas) {
    const fs::path disk = directory / "disk";
    const std::string before = numbered_file(2000, true);  // 310,000 bytes: room for one copy
    const small_tmpfs tmpfs(disk, 512 * 1024);
    if (!tmpfs.mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here: "
                     << std::strerror(tmpfs.error());
    }
    directory.write_file("disk/bol", before);
    launch_options options = in_directory();
    options.working_directory = disk;
    ASSERT_TRUE(start_at_menu(options));
    choose(sort_choice);
    EXPECT_TRUE(stopped_with(code_write_incomplete, report_check::alone_on_screen));
    EXPECT_TRUE(same_bytes(directory.read_file("disk/bol"), before));
    EXPECT_EQ(names_in(disk), std::vector<std::string>{"bol"});
}

// A limit the old file was written without: the new file is cut at it (EFBIG).
TEST_F(FileSafetyTest, SortUnderAFileSizeLimitBelowTheFileStopsWith101AndLeavesBolAsItWas) {
    const std::string before = numbered_file(2000, true);
    write_bol(before);
    launch_options options = in_directory();
    options.file_size_limit = 100 * record_size + 50;
    ASSERT_TRUE(start_at_menu(options));
    choose(sort_choice);
    EXPECT_TRUE(stopped_with(code_write_incomplete, report_check::alone_on_screen));
    EXPECT_TRUE(same_bytes(read_bol(), before));
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"bol"});
}

// ---- A read-only file system ----

class ReadOnlyFileSystem : public FileSafetyTest, public testing::WithParamInterface<int> {};

// Every operation opens "bol" for writing, the listing too, so each stops before it asks or
// shows anything.
TEST_P(ReadOnlyFileSystem, StopsWith150AndLeavesBolAsItWas) {
    const fs::path disk = directory / "disk";
    const std::string before = numbered_file(3, true);
    const small_tmpfs tmpfs(disk, 64 * 1024);
    if (!tmpfs.mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here: "
                     << std::strerror(tmpfs.error());
    }
    directory.write_file("disk/bol", before);
    ASSERT_TRUE(tmpfs.make_read_only()) << std::strerror(errno);
    launch_options options = in_directory();
    options.working_directory = disk;
    ASSERT_TRUE(start_at_menu(options));
    choose(GetParam());
    EXPECT_TRUE(stopped_with(code_write_protected, report_check::alone_on_screen));
    EXPECT_TRUE(same_bytes(directory.read_file("disk/bol"), before));
    EXPECT_EQ(names_in(disk), std::vector<std::string>{"bol"});
}

INSTANTIATE_TEST_SUITE_P(Choices, ReadOnlyFileSystem, testing::Values(1, 2, 3, 4, 5, 6),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Choice" + std::to_string(info.param);
                         });

// ---- A sort killed part way ----

// Spins until the sort has created its new file beside "bol", or has already put it in place.
testing::AssertionResult wait_for_the_new_file(const fs::path& directory, ino_t old_inode) {
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds_a_new_file(directory)) {
            return testing::AssertionSuccess();
        }
        struct stat now {};
        if (::stat((directory / "bol").c_str(), &now) == 0 && now.st_ino != old_inode) {
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure() << "the sort never began its new file";
}

TEST_F(FileSafetyTest, SortKilledPartWayLeavesTheOldFileOrTheSortedOneAndTheNextSortClearsUp) {
    constexpr std::int32_t count = 200'000;
    const std::string original = numbered_file(count, true);
    const std::string sorted = numbered_file(count, false);
    // From the moment the new file is seen: into its writes, its sync, its rename and after.
    const std::chrono::microseconds delays[] = {
        std::chrono::microseconds{0},     std::chrono::microseconds{500},
        std::chrono::microseconds{2000},  std::chrono::microseconds{8000},
        std::chrono::microseconds{30000}, std::chrono::microseconds{100000},
        std::chrono::microseconds{300000}};
    int found_old = 0;
    int found_sorted = 0;
    for (const auto delay : delays) {
        SCOPED_TRACE("killed " + std::to_string(delay.count()) + " us after the new file appeared");
        write_bol(original);
        ASSERT_TRUE(start_at_menu());
        choose(sort_choice);
        ASSERT_TRUE(wait_for_the_new_file(directory.path(), status_of(directory / "bol").st_ino));
        std::this_thread::sleep_for(delay);
        session->send_signal(SIGKILL);
        ASSERT_EQ(session->wait_for_exit(), exit_status::killed_by(SIGKILL));

        const std::string now = read_bol();
        if (now == original) {
            ++found_old;
            EXPECT_TRUE(holds_a_new_file(directory.path())) << "the killed sort left no new file";
            // A new file left behind is removed by the next sort, which then puts its own in
            // place.
            ASSERT_TRUE(sort_through());
            EXPECT_TRUE(same_bytes(read_bol(), sorted));
        } else {
            ++found_sorted;
            EXPECT_TRUE(same_bytes(now, sorted)) << "neither the old file nor the sorted one";
        }
        EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"bol"});
    }
    RecordProperty("killed_before_the_rename", found_old);
    RecordProperty("killed_after_the_rename", found_sorted);
}

// ---- Memory ----

TEST_F(FileSafetyTest, SortUnderAnAddressSpaceLimitStopsWith8AndLeavesBolAsItWas) {
    if (built_with_sanitizer) {
        GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
    }
    // The program starts in a few megabytes; its sort would hold the file's 100 MB.
    const std::string head = numbered_file(3, true);
    write_bol(head);
    fs::resize_file(directory / "bol", 100 * 1024 * 1024);
    const struct stat before = status_of(directory / "bol");
    const std::uint64_t bytes_before = fingerprint(directory / "bol");

    launch_options options = in_directory();
    options.address_space_limit = 64 * 1024 * 1024;
    ASSERT_TRUE(start_at_menu(options));
    choose(sort_choice);
    EXPECT_TRUE(stopped_with(code_out_of_memory, report_check::alone_on_screen));

    const struct stat after = status_of(directory / "bol");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_TRUE(same_time(after.st_mtim, before.st_mtim));
    EXPECT_EQ(fingerprint(directory / "bol"), bytes_before);
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"bol"});
}

// ---- Counts beyond 32 bits ----

TEST_F(FileSafetyTest, AdditionBehindMoreThan2To32RecordsAsksForItsNumberAndWritesAtItsPlace) {
    constexpr std::int64_t count = (std::int64_t{1} << 32) + 3;
    constexpr std::int64_t end = count * record_size;
    write_bol(numbered_record(1));
    if (::truncate((directory / "bol").c_str(), end) != 0) {
        GTEST_SKIP() << "the file system refuses a sparse file of " << end
                     << " bytes: " << std::strerror(errno);
    }
    // Only the addition may touch this file: a listing would read every record.
    ASSERT_TRUE(start_at_menu());
    choose(5);
    const std::string number = std::to_string(count + 1);
    ASSERT_TRUE(session->wait_for_row(1, "укажите Ф.И.О.    " + number + "-го    больного"));
    session->type_line("Последний Пациент");
    ASSERT_TRUE(session->wait_for_text("укажите год рождения    " + number + "-го    больного"));
    session->type_line("1999");
    ASSERT_TRUE(session->wait_for_text("укажите участок    " + number + "-го    больного"));
    session->type_line("7");
    ASSERT_TRUE(session->wait_for_text("укажите диагноз    " + number + "-го    больного"));
    session->type_line("грипп");
    ASSERT_TRUE(wait_for_closing_prompt("нажмите ENTER"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());

    EXPECT_EQ(status_of(directory / "bol").st_size, end + record_size);
    const int descriptor = ::open((directory / "bol").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    std::string first(record_size, '\0');
    std::string added(record_size, '\0');
    EXPECT_EQ(::pread(descriptor, first.data(), first.size(), 0), record_size);
    EXPECT_EQ(::pread(descriptor, added.data(), added.size(), end), record_size);
    ::close(descriptor);
    EXPECT_TRUE(same_bytes(first, numbered_record(1)));
    EXPECT_TRUE(same_bytes(added, patient("Последний Пациент", 1999, 7, "грипп")));
}

// ---- How the sorted file takes the place of "bol" ----

const std::string unsorted = patient("Сидоров Пётр", 1977, -1, "бронхит") +
                             patient("Иванов Иван", 1950, 3, "грипп") +
                             patient("Петрова Анна", 1961, 12, "ангина");
const std::string in_order = patient("Иванов Иван", 1950, 3, "грипп") +
                             patient("Петрова Анна", 1961, 12, "ангина") +
                             patient("Сидоров Пётр", 1977, -1, "бронхит");
const std::string partial_record(70, '\x5A');

TEST_F(FileSafetyTest, SortPutsANewFileInPlaceWithTheOwnerAndModeOfBol) {
    const fs::path bol = directory / "bol";
    write_bol(unsorted + partial_record);
    ASSERT_EQ(::chown(bol.c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(::chmod(bol.c_str(), 0640), 0);
    const struct stat before = status_of(bol);

    ASSERT_TRUE(sort_through());  // as root, who may give the new file any owner

    const struct stat after = status_of(bol);
    EXPECT_NE(after.st_ino, before.st_ino) << "\"bol\" was rewritten where it stood";
    EXPECT_EQ(after.st_uid, nobody.uid);
    EXPECT_EQ(after.st_gid, nobody.gid);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_TRUE(same_bytes(read_bol(), in_order + partial_record));
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"bol"});
}

TEST_F(FileSafetyTest, SortReplacesTheTargetOfASymbolicLinkAndKeepsTheLink) {
    fs::create_directory(directory / "store");
    directory.write_file("store/patients", unsorted);
    fs::create_symlink("store/patients", directory / "bol");
    const struct stat before = status_of(directory / "store/patients");

    ASSERT_TRUE(sort_through());

    ASSERT_TRUE(fs::is_symlink(directory / "bol"));
    EXPECT_EQ(fs::read_symlink(directory / "bol"), fs::path("store/patients"));
    EXPECT_NE(status_of(directory / "store/patients").st_ino, before.st_ino);
    EXPECT_TRUE(same_bytes(directory.read_file("store/patients"), in_order));
    EXPECT_EQ(names_in(directory / "store"), std::vector<std::string>{"patients"});
    EXPECT_EQ(names_in(directory.path()), (std::vector<std::string>{"bol", "store"}));
}

TEST_F(FileSafetyTest, SortRewritesAFileWithTwoNamesInPlace) {
    write_bol(unsorted + partial_record);
    fs::create_hard_link(directory / "bol", directory / "copy");
    const struct stat before = status_of(directory / "bol");

    ASSERT_TRUE(sort_through());

    EXPECT_EQ(status_of(directory / "bol").st_ino, before.st_ino);
    EXPECT_EQ(status_of(directory / "bol").st_nlink, 2u);
    EXPECT_TRUE(same_bytes(read_bol(), in_order + partial_record));
    EXPECT_TRUE(same_bytes(directory.read_file("copy"), in_order + partial_record));
    EXPECT_EQ(names_in(directory.path()), (std::vector<std::string>{"bol", "copy"}));
}

// Where the user may make neither a new file nor a journal, no change can be made whole: the
// sort, an edit, a deletion and a creation are refused before anything is written; a listing
// still works.
TEST_F(FileSafetyTest, ChangesAreRefusedWith5WhereTheDirectoryTakesNoNewFileFromTheUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running the program as another user needs root";
    }
    constexpr int code_access_denied = 5;
    write_bol(unsorted + partial_record);
    ASSERT_EQ(::chmod((directory / "bol").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(directory.path().c_str(), 0555), 0);
    const struct stat before = status_of(directory / "bol");

    ASSERT_TRUE(start_at_menu(as_nobody()));
    choose(2);  // the listing
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(back_to_menu());
    choose(sort_choice);
    EXPECT_TRUE(stopped_with(code_access_denied, report_check::on_any_row));

    ASSERT_TRUE(start_at_menu(as_nobody()));
    ASSERT_TRUE(edit_up_to_field_menu(*session, "1"));
    type_lines({"3", "9"});
    EXPECT_TRUE(stopped_with(code_access_denied, report_check::on_any_row));

    for (const char* number : {"1", "2"}) {  // through a new file, and under a journal
        ASSERT_TRUE(start_at_menu(as_nobody()));
        choose(4);
        ASSERT_TRUE(session->wait_for_text("какой номер удалить?"));
        session->type_line(number);
        EXPECT_TRUE(stopped_with(code_access_denied, report_check::on_any_row)) << number;
    }

    ASSERT_TRUE(start_at_menu(as_nobody()));
    choose(1);  // a creation: not even emptied
    EXPECT_TRUE(stopped_with(code_access_denied, report_check::on_any_row));

    const struct stat after = status_of(directory / "bol");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(same_time(after.st_mtim, before.st_mtim));
    EXPECT_TRUE(same_bytes(read_bol(), unsorted + partial_record));
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"bol"});
}

TEST_F(FileSafetyTest, SortRewritesInPlaceWhenTheNewFileCannotBeGivenTheOwnerOfBol) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running the program as another user needs root";
    }
    // Root's file that anyone may write, in a directory where anyone may make files: the user
    // can make the new file but cannot give it to root.
    write_bol(unsorted);
    ASSERT_EQ(::chmod((directory / "bol").c_str(), 0666), 0);
    const struct stat before = status_of(directory / "bol");

    ASSERT_TRUE(sort_through(as_nobody()));

    const struct stat after = status_of(directory / "bol");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_TRUE(same_bytes(read_bol(), in_order));
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"bol"});
}

}  // namespace
}  // namespace e2e
