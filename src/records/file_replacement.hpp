#pragma once
// Replacing a file whole, so that any reader, and any crash, finds the old file or the new one
// and never a mix: the new contents go to a new file beside the target, which is synced, given
// the target's owner and mode, and renamed over it; then the directory is synced.
//
// The new file is named ".<target's name>.new-<random>" in the target's directory, so two writers
// never collide, and it is locked by its writer for as long as the writer lives. A new file that
// nobody holds locked is therefore a leftover of a writer that was killed; remove_leftovers
// clears those away.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "records/dos_error.hpp"
#include "records/file_failure.hpp"
#include "records/file_port.hpp"

namespace records {

class file_replacement {
  public:
    // For replacing `target`, which must be the real file: symbolic links already followed.
    explicit file_replacement(std::string target);
    // Removes the new file unless it has been put in place.
    ~file_replacement();
    file_replacement(const file_replacement&) = delete;
    file_replacement& operator=(const file_replacement&) = delete;

    // Creates the new, empty file with `mode` (less the umask), exclusively locked.
    call_result create(std::uint32_t mode);
    // Writes `size` bytes at `offset` of the new file, whole.
    call_result write(const void* from, std::size_t size, std::int64_t offset);
    // Copies `size` bytes of the file open at `from`, from `from_offset` on, to `offset` of the
    // new file; a source that ends before is a read failure (EIO).
    call_result copy(int from, std::int64_t from_offset, std::size_t size, std::int64_t offset);
    // Reads `size` bytes of the file open at `from` at `from_offset` into `into`, for a writer
    // that copies through memory of its own; a source that ends before is a read failure (EIO).
    call_result read_source(int from, std::int64_t from_offset, void* into, std::size_t size);
    // Syncs the new file, gives it `like`'s owner and mode when `like` is set, renames it over
    // the target and syncs the directory. After a failure before the rename, the target is as
    // it was; failed_access() tells what kind of access failed.
    call_result put_in_place(const file_status* like);

    // The new file's descriptor, open for reading and writing; after put_in_place it is the
    // target's, still locked. Released with release_descriptor, or closed by the destructor.
    int descriptor() const noexcept { return descriptor_; }
    int release_descriptor() noexcept;
    file_access failed_access() const noexcept { return failed_access_; }
    // Whether the new file has taken the target's name (a failure after that is the directory's
    // sync).
    bool in_place() const noexcept { return in_place_; }
    const std::string& new_path() const noexcept { return new_path_; }

  private:
    call_result fail(int error, file_access access) noexcept;
    // Closes the new file and removes it unless it has been put in place.
    void discard() noexcept;

    std::string target_;
    std::string new_path_;
    int descriptor_ = -1;
    bool in_place_ = false;
    file_access failed_access_ = file_access::other;
};

// The new contents, written through the replacement; the first failure is returned.
using contents_writer = std::function<call_result(file_replacement&)>;

// Replaces `target` whole with what `write` writes. `like` is the status of the file there now,
// whose owner, group and mode the new file gets (the group and mode where only root could give
// the owner), or null when there is none. A file that another file cannot stand in for (a
// device, a FIFO, a file with several names), a directory where this user may not make a file,
// and a new file that may not be given `like`'s group or take its place (a directory where only
// owners replace files) all leave it to be rewritten in place, which refuses what cannot be
// made whole there.
// Gives the target's file once the new contents are in place, open and still locked (the caller
// closes it), or kept_in_place when nothing changed and the file is to be rewritten where it
// stands. A failure (create_new, write_new, read, sync or put_new_in_place) before the rename
// leaves the target as it was.
inline constexpr int kept_in_place = -1;
result<int> replace_whole(const std::string& target, const file_status* like,
                          const contents_writer& write);

// Removes the new files that killed writers left beside `target` (see above). Failures are
// ignored: a leftover that cannot be removed now is tried again next time.
void remove_leftovers(const std::string& target) noexcept;

// Where a file lives once its symbolic links are followed (realpath); the path itself when it
// names nothing (yet).
call_result resolve_target(const std::string& path, std::string& target);

// The directory part and the name part of a path ("." for a bare name), and the two joined.
std::string directory_of(const std::string& path);
std::string name_of(const std::string& path);
std::string joined(const std::string& directory, const std::string& name);

// Gives the file open at `descriptor` the owner and group of `like`, and `mode`; where this user
// may not give the owner (only root may), `like`'s group with the file's own owner (a member of
// a group may give it to its files). A failure means not even the group could be given, and the
// mode was left alone.
call_result give_owner_group_and_mode(int descriptor, const file_status& like, std::uint32_t mode);

// The same, and where not even the group can be given, the file's own group with `mode` less the
// group's and others' bits, so that nobody outside `like`'s group may read it: for a copy of
// patients' data (a journal, a backup, an export) that must be made either way.
call_result give_owner_group_and_mode_or_keep_private(int descriptor, const file_status& like,
                                                      std::uint32_t mode);

// 32 random hexadecimal digits, for a name nobody else has chosen.
std::string random_suffix();

// Syncs a directory, so that names made, renamed or removed in it stay after a power cut. A
// file system that has no use for it (EINVAL) passes.
call_result sync_directory(const std::string& directory);

}  // namespace records
