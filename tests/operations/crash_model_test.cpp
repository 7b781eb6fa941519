// The crash model of the test file port keeps what a disk keeps through a power cut, and no
// more: the table of power cuts is only as strong as these rules.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/crash_file_port.hpp"
#include "support/scratch_directory.hpp"

namespace {

namespace fs = std::filesystem;
using records::kept_changes;
using kept_kind = kept_changes::kind;

// Each test starts with one file, "a", holding "synced" before its port is made, so the port takes
// those bytes as already on the disk. `scratch_` is built before the constructor's body runs, so
// the file lands in the scratch directory.
class CrashModel : public testing::Test {
  protected:
    CrashModel() { std::ofstream("a", std::ios::binary) << "synced"; }

    // The disk state is keyed by the resolved path, though the ports are given ".".
    std::string directory() const { return fs::canonical(scratch_.path()).string(); }

    // The files the disk holds after a cut now that kept `kept`.
    std::map<std::string, std::string> after_cut(const records::crash_file_port& port,
                                                 const kept_changes& kept) const {
        // The port is taken as const, so a test can ask about several different cuts at the same
        // moment and then go on writing.
        const records::disk_state state = records::surviving_state(port.image(), kept);
        std::map<std::string, std::string> files;
        // at() throws when the directory is missing from the state, so that cannot pass for an
        // empty directory.
        for (const auto& [name, file] : state.at(directory())) {
            files[name] = file.contents;
        }
        return files;
    }

    // The mode 0600 counts only when `flags` hold O_CREAT.
    int open(records::crash_file_port& port, const std::string& name, int flags) const {
        const records::call_result opened = port.open(name, flags, 0600);
        EXPECT_FALSE(opened.failed()) << name;
        return static_cast<int>(opened.value);
    }

    void write(records::crash_file_port& port, int descriptor, const std::string& bytes,
               std::int64_t offset) const {
        EXPECT_FALSE(port.write_at(descriptor, bytes.data(), bytes.size(), offset).failed());
    }

    // A file's name lives in its directory, so a creation or rename outlasts a cut only after the
    // directory itself is synced; syncing the file covers its contents alone.
    void sync_directory(records::crash_file_port& port) const {
        const int descriptor = open(port, ".", O_RDONLY | O_DIRECTORY);
        EXPECT_FALSE(port.sync(descriptor).failed());
        port.close(descriptor);
    }

    using files = std::map<std::string, std::string>;
    testing_support::current_scratch_directory scratch_;
};

TEST_F(CrashModel, AWriteNotSyncedMayBeLostAndASyncedOneStays) {
    records::crash_file_port port({"."});
    const int a = open(port, "a", O_RDWR);
    // Replaces the first two bytes in place: "synced" becomes "SYnced" if the write is kept.
    write(port, a, "SY", 0);
    EXPECT_EQ(after_cut(port, {kept_kind::none}), (files{{"a", "synced"}}));
    EXPECT_EQ(after_cut(port, {kept_kind::all}), (files{{"a", "SYnced"}}));
    ASSERT_FALSE(port.sync(a).failed());
    // The sync has made "SYnced" the new floor, so only this byte, appended at offset 6, is still
    // at stake.
    write(port, a, "!", 6);
    EXPECT_EQ(after_cut(port, {kept_kind::none}), (files{{"a", "SYnced"}}));
    EXPECT_EQ(after_cut(port, {kept_kind::all}), (files{{"a", "SYnced!"}}));
    port.close(a);
}

TEST_F(CrashModel, ATornWriteKeepsItsHeadOrItsTailAndGrowsTheFileWithZeros) {
    records::crash_file_port port({"."});
    const int a = open(port, "a", O_RDWR);
    write(port, a, "abcd", 6);
    // Of the four bytes written at offset 6, two survive: the head "ab" at 6 and 7 here, the tail
    // "cd" at 8 and 9 once tail_kept is set.
    kept_changes torn{kept_kind::torn_write, 0, 0, 2, false};
    EXPECT_EQ(after_cut(port, torn), (files{{"a", "syncedab"}}));
    torn.tail_kept = true;
    // Bytes 6 and 7 were never kept, so they read as zeros. The length 10 is given because the
    // string would otherwise end at the first zero.
    EXPECT_EQ(after_cut(port, torn), (files{{"a", std::string("synced\0\0cd", 10)}}));
    port.close(a);
}

TEST_F(CrashModel, AFileMadeWithoutItsDirectorySyncedDisappears) {
    records::crash_file_port port({"."});
    const int b = open(port, "b", O_RDWR | O_CREAT | O_EXCL);
    write(port, b, "new", 0);
    // Keeps the bytes of "b" but not its name, so the cut below still loses the file; after the
    // directory's sync both are there.
    ASSERT_FALSE(port.sync(b).failed());
    EXPECT_EQ(after_cut(port, {kept_kind::none}), (files{{"a", "synced"}}));
    sync_directory(port);
    EXPECT_EQ(after_cut(port, {kept_kind::none}), (files{{"a", "synced"}, {"b", "new"}}));
    port.close(b);
}

TEST_F(CrashModel, ARenameNotSyncedRevertsAndASyncedOneStays) {
    // Made before the port, so "b" counts as already on the disk and must come back with "other"
    // when the rename is undone.
    std::ofstream("b", std::ios::binary) << "other";
    records::crash_file_port port({"."});
    ASSERT_FALSE(port.rename("a", "b").failed());
    EXPECT_EQ(after_cut(port, {kept_kind::none}), (files{{"a", "synced"}, {"b", "other"}}));
    EXPECT_EQ(after_cut(port, {kept_kind::all}), (files{{"b", "synced"}}));
    sync_directory(port);
    EXPECT_EQ(after_cut(port, {kept_kind::none}), (files{{"b", "synced"}}));
}

TEST_F(CrashModel, ARemovalNotSyncedBringsTheFileBackWithItsSyncedContents) {
    records::crash_file_port port({"."});
    const int a = open(port, "a", O_RDWR);
    // Never synced, so the cut that keeps nothing undoes this write along with the removal:
    // "synced" returns, not "losted".
    write(port, a, "lost", 0);
    port.close(a);
    ASSERT_FALSE(port.remove("a").failed());
    EXPECT_EQ(after_cut(port, {kept_kind::none}), (files{{"a", "synced"}}));
    EXPECT_EQ(after_cut(port, {kept_kind::all}), files{});
}

TEST_F(CrashModel, ADeadDiskFailsEveryCallFromItsFirstOnAndDoesNothing) {
    records::crash_file_port port({"."});
    // Calls are counted from 1: the open passes, then the write and the sync both fail.
    port.fail_from(2, EIO);
    const int a = open(port, "a", O_RDWR);
    const records::call_result written = port.write_at(a, "XX", 2, 0);
    EXPECT_EQ(written.error, EIO);
    EXPECT_EQ(port.sync(a).error, EIO);
    port.close(a);
    // Even a cut that keeps everything shows the old bytes, so the failed write left no trace in
    // the image; the next check finds none in the real file either.
    EXPECT_EQ(after_cut(port, {kept_kind::all}), (files{{"a", "synced"}}));
    EXPECT_EQ(records::files_in(directory()), (files{{"a", "synced"}}));
}

TEST_F(CrashModel, AStateWrittenBackKeepsEachFileThatIsStillThere) {
    records::crash_file_port port({"."});
    const int a = open(port, "a", O_RDWR);
    write(port, a, "SY", 0);
    port.close(a);
    struct stat before {};
    ASSERT_EQ(::stat("a", &before), 0);
    // The write of "SY" was not synced, so the state put back holds "synced".
    records::write_disk_state(records::surviving_state(port.image(), {kept_kind::none}));
    struct stat after {};
    ASSERT_EQ(::stat("a", &after), 0);
    // An equal inode number means the file was rewritten in place, not removed and made anew.
    EXPECT_EQ(after.st_ino, before.st_ino) << "a journal that names the file would not know it";
    EXPECT_EQ(records::files_in(directory()), (files{{"a", "synced"}}));
}

}  // namespace
