#include "records/rollback_journal.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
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
#include <ostream>
#include <string>
#include <vector>

#include "records/checksum.hpp"
#include "records/record_core.hpp"
#include "support/faulty_file_port.hpp"
#include "support/file_system.hpp"
#include "support/scratch_directory.hpp"

namespace records {
namespace {

namespace fs = std::filesystem;
using testing_support::names_in;
using outcome = journal_repair::outcome;
using reason = journal_repair::reason;

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_whole(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Two records and part of a third.
const std::string old_bytes = std::string(155, 'a') + std::string(155, 'b') + "partial";
const std::string deleted_bytes = std::string(155, 'a');  // record 2 and the partial gone
const std::string new_record(155, 'c');
const std::string edited_bytes = new_record + old_bytes.substr(155);  // record 1 changed

// The deletion of record 2: the bytes behind it (none) move up and the file ends behind record 1.
change_in_place deletion_of_record_2() {
    return {155, static_cast<std::int64_t>(old_bytes.size()) - 155, 155, true, {}};
}

// The edit of record 1 into new_record.
change_in_place edit_of_record_1() {
    return {0, 155, static_cast<std::int64_t>(old_bytes.size()), false, [](const byte_pieces& put) {
                return put(std::as_bytes(std::span(new_record.data(), new_record.size())));
            }};
}

// What the next opener finds, and what its repair did.
struct opening_result {
    std::string bol;
    journal_repair repair;
};

opening_result opened_by_the_next_desk(const fs::path& bol, lock_kind kind) {
    record_core file;
    opening_result result;
    const file_outcome opened = file.open(bol.string(), O_RDWR, kind);
    EXPECT_FALSE(opened) << (opened ? std::strerror(opened->error) : "");
    result.repair = file.repair();
    EXPECT_FALSE(file.close());
    result.bol = read_whole(bol);
    return result;
}

// The names beside "bol" that are journals put aside.
std::vector<std::string> put_aside_in(const fs::path& directory) {
    std::vector<std::string> aside;
    for (const std::string& name : names_in(directory)) {
        if (name.starts_with(".bol.journal.refused-")) {
            aside.push_back(name);
        }
    }
    return aside;
}

class RollbackJournal : public testing::Test {
  protected:
    fs::path directory() const { return scratch_.path(); }
    fs::path target() const { return directory() / "bol"; }
    fs::path journal() const { return journal_path_of(target().string()); }

    // Writes old_bytes, journals `change`, then makes it as `apply` does (a cut part way).
    void journal_then(const change_in_place& change, const std::function<void(int)>& apply) {
        write_whole(target(), old_bytes);
        const int descriptor = ::open(target().c_str(), O_RDWR);
        ASSERT_GE(descriptor, 0);
        file_status status;
        ASSERT_FALSE(files().status(descriptor, status).failed());
        ASSERT_FALSE(write_journal(target().string(), descriptor, status, change));
        apply(descriptor);
        ::close(descriptor);
    }
    void deletion_cut() {
        journal_then(deletion_of_record_2(),
                     [](int descriptor) { ASSERT_EQ(::ftruncate(descriptor, 155), 0); });
    }
    // The edit cut with only the middle of its record written.
    void edit_torn() {
        journal_then(edit_of_record_1(), [](int descriptor) {
            ASSERT_EQ(::pwrite(descriptor, new_record.data(), 50, 60), 50);
        });
    }

    opening_result next_desk(lock_kind kind = lock_kind::exclusive) const {
        return opened_by_the_next_desk(target(), kind);
    }

    testing_support::current_scratch_directory scratch_;
};

const std::string edit_torn_bytes =
    old_bytes.substr(0, 60) + new_record.substr(0, 50) + old_bytes.substr(110);

TEST_F(RollbackJournal, IsSyncedBesideTheFileWithItsGroupAndMode) {
    deletion_cut();
    struct stat file {};
    struct stat saved {};
    ASSERT_EQ(::stat(target().c_str(), &file), 0);
    ASSERT_EQ(::stat(journal().c_str(), &saved), 0);
    EXPECT_EQ(saved.st_mode & 0777, file.st_mode & 0666);
    EXPECT_EQ(saved.st_gid, file.st_gid);
    EXPECT_EQ(journal().filename(), ".bol.journal");
}

// A file's journal is made exclusively: one already there is never written into or followed.
TEST_F(RollbackJournal, IsNeverWrittenOverOrThroughALink) {
    write_whole(target(), old_bytes);
    write_whole(directory() / "elsewhere", "keep");
    for (const bool link : {false, true}) {
        fs::remove(journal());
        if (link) {
            fs::create_symlink("elsewhere", journal());
        } else {
            write_whole(journal(), "there");
        }
        const int descriptor = ::open(target().c_str(), O_RDWR);
        file_status status;
        ASSERT_FALSE(files().status(descriptor, status).failed());
        const file_outcome written =
            write_journal(target().string(), descriptor, status, deletion_of_record_2());
        ::close(descriptor);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->step, file_step::create_journal);
        EXPECT_EQ(written->error, EEXIST);
    }
    EXPECT_EQ(read_whole(directory() / "elsewhere"), "keep");
}

class RollbackOnOpening : public RollbackJournal, public testing::WithParamInterface<lock_kind> {};

TEST_P(RollbackOnOpening, PutsBackTheSavedBytesAndTheSizeAndRemovesTheJournal) {
    deletion_cut();
    ASSERT_EQ(read_whole(target()), deleted_bytes);
    const opening_result next = next_desk(GetParam());
    EXPECT_EQ(next.bol, old_bytes);
    EXPECT_EQ(next.repair.what, outcome::rolled_back);
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_P(RollbackOnOpening, PutsBackATornRecord) {
    edit_torn();
    const opening_result next = next_desk(GetParam());
    EXPECT_EQ(next.bol, old_bytes);
    EXPECT_EQ(next.repair.what, outcome::rolled_back);
}

TEST_P(RollbackOnOpening, OfAFinishedChangeFindsNothingToDo) {
    deletion_cut();
    ASSERT_FALSE(finish_journal(target().string()));
    const opening_result next = next_desk(GetParam());
    EXPECT_EQ(next.bol, deleted_bytes);
    EXPECT_EQ(next.repair.what, outcome::none);
}

INSTANTIATE_TEST_SUITE_P(Locks, RollbackOnOpening,
                         testing::Values(lock_kind::shared, lock_kind::exclusive),
                         [](const auto& info) {
                             return info.param == lock_kind::shared ? "Reader" : "Writer";
                         });

// ---- Spoilt journals: torn ones are removed, others put aside; neither is applied ----

constexpr std::size_t header_size = 72;

// Flipping one bit makes the byte differ whatever it was. The seek between the get and the put is
// required when a file stream turns from reading to writing.
void change_byte(const fs::path& path, std::streamoff at) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(at);
    const char was = static_cast<char>(file.get());
    file.seekp(at);
    file.put(static_cast<char>(was ^ 0x01));
}

// Sets header word `index` to `value` and seals the header again, so that only the sense of the
// header can refuse it.
void set_header_word(const fs::path& journal, std::size_t index, std::uint64_t value) {
    std::string bytes = read_whole(journal);
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[index * 8 + i] = static_cast<char>(value >> (8 * i));
    }
    const std::uint64_t sealed = checksum(std::as_bytes(std::span(bytes.data(), header_size - 8)));
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[header_size - 8 + i] = static_cast<char>(sealed >> (8 * i));
    }
    write_whole(journal, bytes);
}

struct spoilt_journal {
    const char* name;
    std::function<void(const fs::path& journal)> spoil;
    outcome expected;
    reason why = reason::none;
};

// googletest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const spoilt_journal& spoilt, std::ostream* out) {
    *out << spoilt.name;
}

// The deletion's journal: old size 317, new size 155, offset 155, 162 saved bytes, moved up.
const spoilt_journal spoilt_journals[] = {
    // Cut while it was written.
    {"Empty", [](const fs::path& j) { fs::resize_file(j, 0); }, outcome::torn_removed},
    {"HeaderCut", [](const fs::path& j) { fs::resize_file(j, 40); }, outcome::torn_removed},
    {"SavedBytesCut", [](const fs::path& j) { fs::resize_file(j, header_size + 100); },
     outcome::torn_removed},
    {"HeaderChecksum", [](const fs::path& j) { change_byte(j, 20); }, outcome::torn_removed},
    {"SavedBytesChecksum", [](const fs::path& j) { change_byte(j, header_size + 7); },
     outcome::torn_removed},
    // Whole, each field of the header spoilt in turn and sealed again.
    {"Mark", [](const fs::path& j) { set_header_word(j, 0, 0x316f646e756c6f62u); },
     outcome::torn_removed},
    {"OldSizeLonger", [](const fs::path& j) { set_header_word(j, 1, 317 + 155); }, outcome::refused,
     reason::inconsistent_header},
    {"NewSizeLonger", [](const fs::path& j) { set_header_word(j, 2, 317); }, outcome::refused,
     reason::inconsistent_header},
    {"OffsetBeyondTheFile", [](const fs::path& j) { set_header_word(j, 3, 1u << 20); },
     outcome::refused, reason::inconsistent_header},
    {"SavedLengthShort", [](const fs::path& j) { set_header_word(j, 4, 100); }, outcome::refused,
     reason::inconsistent_header},
    {"KindUnknown", [](const fs::path& j) { set_header_word(j, 5, 2); }, outcome::refused,
     reason::inconsistent_header},
    {"NewLengthWithAMove", [](const fs::path& j) { set_header_word(j, 6, 10); }, outcome::refused,
     reason::inconsistent_header},
    {"SavedBeyondTheOldEnd",
     [](const fs::path& j) {
         set_header_word(j, 5, 0);    // written, not moved
         set_header_word(j, 1, 300);  // old size: the saved bytes end at 317
         set_header_word(j, 2, 300);
     },
     outcome::refused, reason::inconsistent_header},
    {"GrowthNotWritten",
     [](const fs::path& j) {
         set_header_word(j, 5, 0);    // written, not moved, but nothing written
         set_header_word(j, 2, 400);  // and yet longer after
     },
     outcome::refused, reason::inconsistent_header},
    {"NegativeSize", [](const fs::path& j) { set_header_word(j, 1, ~std::uint64_t{0}); },
     outcome::refused, reason::inconsistent_header},
    // Whole and sound, but not of this file.
    {"OfAFileOfAnotherSize",
     [](const fs::path& j) { write_whole(j.parent_path() / "bol", std::string(1000, 'a')); },
     outcome::refused, reason::other_size},
    {"OfAFileWithOtherBytes",
     [](const fs::path& j) {
         write_whole(j.parent_path() / "bol", std::string(155, 'a') + std::string(162, 'z'));
     },
     outcome::refused, reason::other_bytes},
};

class SpoiltJournal : public RollbackJournal, public testing::WithParamInterface<spoilt_journal> {};

TEST_P(SpoiltJournal, IsNotAppliedAndRemovedWhenTornOrPutAsideOtherwise) {
    deletion_cut();
    GetParam().spoil(journal());
    const std::string before = read_whole(target());
    const opening_result next = next_desk();
    EXPECT_EQ(next.bol, before);
    EXPECT_EQ(next.repair.what, GetParam().expected);
    EXPECT_EQ(next.repair.why, GetParam().why);
    EXPECT_FALSE(fs::exists(journal()));
    const std::vector<std::string> aside = put_aside_in(directory());
    if (GetParam().expected == outcome::refused) {
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fs::path(next.repair.kept_as).filename(), aside[0]);
    } else {
        EXPECT_TRUE(aside.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, SpoiltJournal, testing::ValuesIn(spoilt_journals),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal that claims far more than the file holds is refused by its header alone: its
// saved bytes, 64 GiB of a sparse file, are never read.
TEST_F(RollbackJournal, AForgedSizeIsRefusedWithoutReadingWhatItClaims) {
    deletion_cut();
    constexpr std::uint64_t claimed = std::uint64_t{64} << 30;
    set_header_word(journal(), 1, claimed + 155);  // old size
    set_header_word(journal(), 2, claimed);        // new size
    set_header_word(journal(), 4, claimed);        // saved bytes
    fs::resize_file(journal(), header_size + claimed);
    faulty_file_port port;
    const files_in_force watched(port);
    const opening_result next = next_desk();
    EXPECT_EQ(next.repair.what, outcome::refused);
    EXPECT_EQ(next.repair.why, reason::other_size);
    EXPECT_EQ(next.bol, deleted_bytes);
    EXPECT_LE(std::count(port.calls().begin(), port.calls().end(), file_call::read_at), 2);
}

// ---- Whoever made it must have been able to write the file ----

struct distrusted_journal {
    const char* name;
    std::function<void(const fs::path& journal)> make;
    reason why;
};

void PrintTo(const distrusted_journal& journal, std::ostream* out) {
    *out << journal.name;
}

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

const distrusted_journal distrusted_journals[] = {
    {"ALink",
     [](const fs::path& j) {
         fs::rename(j, j.parent_path() / "planted");
         fs::create_symlink("planted", j);
     },
     reason::not_a_regular_file},
    {"AFifo",
     [](const fs::path& j) {
         fs::remove(j);
         ASSERT_EQ(::mkfifo(j.c_str(), 0600), 0);
     },
     reason::not_a_regular_file},
    {"TwoLinks", [](const fs::path& j) { fs::create_hard_link(j, j.parent_path() / "second"); },
     reason::several_links},
    {"OwnedByAnotherUser", [](const fs::path& j) { ASSERT_EQ(::chown(j.c_str(), nobody, 0), 0); },
     reason::untrusted_owner},
    {"OfTheGroupOfAFileTheGroupMayNotWrite",
     [](const fs::path& j) {
         ASSERT_EQ(::chown(j.c_str(), nobody, nogroup), 0);
         ASSERT_EQ(::chown((j.parent_path() / "bol").c_str(), 0, nogroup), 0);
         ASSERT_EQ(::chmod((j.parent_path() / "bol").c_str(), 0640), 0);
     },
     reason::untrusted_owner},
    {"WritableByOthers", [](const fs::path& j) { ASSERT_EQ(::chmod(j.c_str(), 0606), 0); },
     reason::writable_by_others},
};

class DistrustedJournal : public RollbackJournal,
                          public testing::WithParamInterface<distrusted_journal> {};

TEST_P(DistrustedJournal, IsPutAsideAndTheFileLeftAsItStands) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    deletion_cut();
    ASSERT_EQ(::chmod(target().c_str(), 0600), 0);
    GetParam().make(journal());
    for (const lock_kind kind : {lock_kind::shared, lock_kind::exclusive}) {
        const opening_result next = next_desk(kind);
        EXPECT_EQ(next.bol, deleted_bytes);
        if (kind == lock_kind::shared) {  // the first opener found it
            EXPECT_EQ(next.repair.what, outcome::refused);
            EXPECT_EQ(next.repair.why, GetParam().why);
        }
    }
    EXPECT_FALSE(fs::is_symlink(journal()) || fs::exists(journal()));
    EXPECT_EQ(put_aside_in(directory()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Journals, DistrustedJournal, testing::ValuesIn(distrusted_journals),
                         [](const auto& info) { return std::string(info.param.name); });

// In a folder anyone may write (sticky, as /tmp is), a user who may only read "bol" plants a
// journal whose checksums are right and whose new bytes are what "bol" holds: rolled back, it
// would write made-up patients into "bol". Root's listing refuses it.
TEST_F(RollbackJournal, PlantedByAUserWhoMayNotWriteTheFileIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    write_whole(target(), old_bytes);
    ASSERT_EQ(::chmod(target().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(directory().c_str(), 01777), 0);
    const std::string made_up = std::string(155, 'm') + old_bytes.substr(155);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) {
            ::_exit(3);
        }
        write_whole(directory() / "mine", made_up);
        const int mine = ::open((directory() / "mine").c_str(), O_RDWR);
        file_status status;
        const std::string real_first = old_bytes.substr(0, 155);
        const change_in_place forged{
            0, 155, static_cast<std::int64_t>(made_up.size()), false, [&](const byte_pieces& put) {
                return put(std::as_bytes(std::span(real_first.data(), real_first.size())));
            }};
        const bool planted = mine >= 0 && !files().status(mine, status).failed() &&
                             !write_journal(target().string(), mine, status, forged);
        ::_exit(planted ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the journal was not planted";
    ASSERT_TRUE(fs::exists(journal()));
    const opening_result next = next_desk(lock_kind::shared);
    EXPECT_EQ(next.bol, old_bytes);
    EXPECT_EQ(next.repair.what, outcome::refused);
    EXPECT_EQ(next.repair.why, reason::untrusted_owner);
    EXPECT_EQ(put_aside_in(directory()).size(), 1u);
}

TEST_F(RollbackJournal, OfAnotherUserOfTheGroupOfAGroupWritableFileIsBelieved) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    deletion_cut();
    ASSERT_EQ(::chown(target().c_str(), 0, nogroup), 0);
    ASSERT_EQ(::chmod(target().c_str(), 0660), 0);
    ASSERT_EQ(::chown(journal().c_str(), nobody, nogroup), 0);
    const opening_result next = next_desk();
    EXPECT_EQ(next.repair.what, outcome::rolled_back);
    EXPECT_EQ(next.bol, old_bytes);
}

TEST_F(RollbackJournal, OfAnyUserIsBelievedWhileAnyoneMayWriteTheFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    deletion_cut();
    ASSERT_EQ(::chmod(target().c_str(), 0666), 0);
    ASSERT_EQ(::chown(journal().c_str(), nobody, nogroup), 0);
    const opening_result next = next_desk();
    EXPECT_EQ(next.repair.what, outcome::rolled_back);
    EXPECT_EQ(next.bol, old_bytes);
}

// ---- Bound to the file by what it holds, wherever the file is reached from ----

TEST_F(RollbackJournal, FollowsItsFileIntoACopiedFolder) {
    edit_torn();
    const fs::path copy = directory() / "copy";
    fs::create_directory(copy);
    for (const char* name : {"bol", ".bol.journal"}) {
        fs::copy_file(directory() / name, copy / name);  // new files: other inodes
    }
    const opening_result next = opened_by_the_next_desk(copy / "bol", lock_kind::shared);
    EXPECT_EQ(next.repair.what, outcome::rolled_back);
    EXPECT_EQ(next.bol, old_bytes);
}

TEST_F(RollbackJournal, RepairsTheFileReachedThroughASecondMount) {
    edit_torn();
    const fs::path second = directory() / "second";
    fs::create_directory(second);
    const fs::path folder = directory() / "folder";
    fs::create_directory(folder);
    fs::rename(target(), folder / "bol");
    fs::rename(journal(), folder / ".bol.journal");
    if (::mount(folder.c_str(), second.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "a bind mount is not permitted here: " << std::strerror(errno);
    }
    const opening_result next = opened_by_the_next_desk(second / "bol", lock_kind::shared);
    ::umount2(second.c_str(), MNT_DETACH);
    EXPECT_EQ(next.repair.what, outcome::rolled_back);
    EXPECT_EQ(read_whole(folder / "bol"), old_bytes);
    EXPECT_FALSE(fs::exists(folder / ".bol.journal"));
}

// A file removed after a cut and a backup copied in its place (which may get the old inode):
// the journal says nothing about it.
TEST_F(RollbackJournal, BesideARestoredBackupIsPutAsideUnapplied) {
    edit_torn();
    const std::string backup = std::string(155, 'z') + std::string(155, 'y') + "partial";
    fs::remove(target());
    write_whole(target(), backup);
    const opening_result next = next_desk(lock_kind::shared);
    EXPECT_EQ(next.repair.what, outcome::refused);
    EXPECT_EQ(next.repair.why, reason::other_bytes);
    EXPECT_EQ(next.bol, backup);
    EXPECT_EQ(put_aside_in(directory()).size(), 1u);
}

// A refused journal that cannot be moved aside stops the opening, and the failure names it.
TEST_F(RollbackJournal, ARefusedJournalThatCannotBeMovedAsideIsNamedByTheFailure) {
    edit_torn();
    write_whole(target(), std::string(old_bytes.size(), 'z'));  // not the journal's file
    faulty_file_port port;
    port.inject({1, injected_fault::kind::error, EPERM}, file_call::rename);
    const files_in_force watched(port);
    record_core file;
    const file_outcome opened = file.open(target().string(), O_RDWR, lock_kind::exclusive);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->step, file_step::repair);
    EXPECT_EQ(opened->error, EPERM);
    EXPECT_EQ(opened->refused_journal, journal().string());
    EXPECT_EQ(file.repair().what, outcome::refused);
    EXPECT_EQ(file.repair().kept_as, journal().string());
    EXPECT_TRUE(fs::exists(journal()));
}

// A file this opening made itself holds nothing a journal could undo.
TEST_F(RollbackJournal, BesideAFileJustMadeIsPutAside) {
    deletion_cut();
    fs::remove(target());
    record_core file;
    ASSERT_FALSE(file.open(target().string(), O_RDWR | O_CREAT | O_EXCL, lock_kind::exclusive));
    EXPECT_EQ(file.repair().what, outcome::refused);
    EXPECT_EQ(file.repair().why, reason::file_is_new);
    EXPECT_FALSE(file.close());
    EXPECT_EQ(read_whole(target()), "");
}

// A desk of the group, its umask 022, in a folder without the set-group-ID bit, is cut part way
// through a change of another desk's file; a third desk of the group repairs it.
TEST_F(RollbackJournal, ADeskOfTheGroupRepairsAnotherDesksCut) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as other users needs root";
    }
    constexpr gid_t desks = 60100;
    constexpr uid_t owner = 60101;
    constexpr uid_t cut_desk = 60102;
    constexpr uid_t repairing_desk = 60103;
    write_whole(target(), old_bytes);
    ASSERT_EQ(::chown(target().c_str(), owner, desks), 0);
    ASSERT_EQ(::chmod(target().c_str(), 0660), 0);
    ASSERT_EQ(::chown(directory().c_str(), 0, desks), 0);
    ASSERT_EQ(::chmod(directory().c_str(), 0770), 0);
    // Runs `work` as `user` (own group: the same number) with the desks' group beside.
    const auto as_desk = [&](uid_t user, const std::function<bool()>& work) {
        const pid_t child = ::fork();
        if (child == 0) {
            const gid_t groups[] = {desks};
            if (::setgroups(1, groups) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
                ::_exit(3);
            }
            ::umask(022);
            ::_exit(work() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(
        as_desk(cut_desk,
                [&] {
                    const int descriptor = ::open(target().c_str(), O_RDWR);
                    file_status status;
                    if (descriptor < 0 || files().status(descriptor, status).failed() ||
                        write_journal(target().string(), descriptor, status, edit_of_record_1())) {
                        return false;
                    }
                    return ::pwrite(descriptor, new_record.data(), 50, 60) == 50;
                }),
        0);
    ASSERT_EQ(read_whole(target()), edit_torn_bytes);
    ASSERT_EQ(as_desk(repairing_desk,
                      [&] {
                          record_core file;
                          return !file.open(target().string(), O_RDWR, lock_kind::exclusive) &&
                                 file.repair().what == outcome::rolled_back && !file.close();
                      }),
              0);
    EXPECT_EQ(read_whole(target()), old_bytes);
    EXPECT_FALSE(fs::exists(journal()));
}

// The checksum is part of the journal's format: the same bytes give the same number on every
// machine and in every build.
TEST(Checksum, GivesTheKnownAnswers) {
    const auto of = [](std::string_view text) {
        return checksum(std::as_bytes(std::span(text.data(), text.size())));
    };
    EXPECT_EQ(of(""), 0xa2cf553d36331230u);
    EXPECT_EQ(of("bol"), 0xbdd1c70fd9663cadu);
    EXPECT_EQ(of("0123456789abcdef0123456789abcdef0123456789"), 0xad3712eaa3254f61u);
}

}  // namespace
}  // namespace records
