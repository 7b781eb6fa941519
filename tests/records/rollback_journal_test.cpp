#include "records/rollback_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "records/record_core.hpp"
#include "support/scratch_directory.hpp"

namespace records {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_whole(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const std::string old_bytes = std::string(155, 'a') + std::string(155, 'b') + "partial";

class RollbackJournal : public testing::Test {
  protected:
    fs::path target() const { return scratch_.path() / "bol"; }
    fs::path journal() const { return journal_path_of(target().string()); }

    // Journals bytes 155 .. end of "bol", then makes the change `change` describes.
    void journal_then(const std::function<void(int)>& change) {
        write_whole(target(), old_bytes);
        const int descriptor = ::open(target().c_str(), O_RDWR);
        ASSERT_GE(descriptor, 0);
        file_status status;
        ASSERT_FALSE(files().status(descriptor, status).failed());
        const change_in_place deletion{
            155, static_cast<std::int64_t>(old_bytes.size()) - 155, 155, true, {}};
        ASSERT_FALSE(write_journal(target().string(), descriptor, status, deletion));
        change(descriptor);
        ::close(descriptor);
    }

    // What the next opener of "bol" finds, once it holds its lock.
    std::string opened_by_the_next_desk(lock_kind kind) {
        record_core file;
        EXPECT_FALSE(file.open("bol", O_RDWR, kind));
        EXPECT_FALSE(file.close());
        return read_whole(target());
    }

    testing_support::current_scratch_directory scratch_;
};

const std::string changed_bytes = std::string(155, 'a');  // record 2 and the partial gone

void delete_the_second_record(int descriptor) {
    ASSERT_EQ(::ftruncate(descriptor, 155), 0);
}

TEST_F(RollbackJournal, IsSyncedBesideTheFileWithItsMode) {
    journal_then([](int) {});
    struct stat file {};
    struct stat saved {};
    ASSERT_EQ(::stat(target().c_str(), &file), 0);
    ASSERT_EQ(::stat(journal().c_str(), &saved), 0);
    EXPECT_EQ(saved.st_mode & 0777, file.st_mode & 0666);
    EXPECT_EQ(journal().filename(), ".bol.journal");
}

class RollbackOnOpening : public RollbackJournal, public testing::WithParamInterface<lock_kind> {};

TEST_P(RollbackOnOpening, PutsBackTheSavedBytesAndTheSizeAndRemovesTheJournal) {
    journal_then(delete_the_second_record);
    ASSERT_EQ(read_whole(target()), changed_bytes);
    EXPECT_EQ(opened_by_the_next_desk(GetParam()), old_bytes);
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_P(RollbackOnOpening, OfAFinishedChangeFindsNothingToDo) {
    journal_then(delete_the_second_record);
    ASSERT_FALSE(finish_journal(target().string()));
    EXPECT_EQ(opened_by_the_next_desk(GetParam()), changed_bytes);
}

INSTANTIATE_TEST_SUITE_P(Locks, RollbackOnOpening,
                         testing::Values(lock_kind::shared, lock_kind::exclusive),
                         [](const auto& info) {
                             return info.param == lock_kind::shared ? "Reader" : "Writer";
                         });

// A journal that is not whole was cut while it was written, before the file was touched; one of
// another file says nothing about this one. Either is removed and the file left as it stands.
struct spoilt_journal {
    const char* name;
    std::function<void(const fs::path& journal)> spoil;
};

void PrintTo(const spoilt_journal& spoilt, std::ostream* out) {
    *out << spoilt.name;
}

void change_byte(const fs::path& path, std::streamoff at) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(at);
    const char was = static_cast<char>(file.get());
    file.seekp(at);
    file.put(static_cast<char>(was ^ 0x01));
}

const spoilt_journal spoilt_journals[] = {
    {"Empty", [](const fs::path& journal) { fs::resize_file(journal, 0); }},
    {"HeaderCut", [](const fs::path& journal) { fs::resize_file(journal, 40); }},
    {"SavedBytesCut", [](const fs::path& journal) { fs::resize_file(journal, 64 + 100); }},
    {"HeaderByteChanged", [](const fs::path& journal) { change_byte(journal, 20); }},
    {"SavedByteChanged", [](const fs::path& journal) { change_byte(journal, 64 + 7); }},
    {"OfAnotherFile",
     [](const fs::path& journal) {
         // "bol" is now another file (another inode) with the same bytes.
         const fs::path bol = journal.parent_path() / "bol";
         write_whole(journal.parent_path() / "copy", read_whole(bol));
         fs::rename(journal.parent_path() / "copy", bol);
     }},
};

class SpoiltJournal : public RollbackJournal, public testing::WithParamInterface<spoilt_journal> {};

TEST_P(SpoiltJournal, IsRemovedAndTheFileLeftAsItStands) {
    journal_then(delete_the_second_record);
    GetParam().spoil(journal());
    EXPECT_EQ(opened_by_the_next_desk(lock_kind::exclusive), changed_bytes);
    EXPECT_FALSE(fs::exists(journal()));
}

INSTANTIATE_TEST_SUITE_P(Journals, SpoiltJournal, testing::ValuesIn(spoilt_journals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace records
