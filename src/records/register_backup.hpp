#pragma once
// What a change that replaces the register whole (a creation, an import, a restore) is about to
// replace is kept beside it first, as "<file>.bak": a copy of every byte, a partial last record
// included, with the file's group and mode (and its owner where this user may give it), synced
// and its directory synced before the file itself is touched. The one before is replaced
// whole: the copy is written to a new file and renamed over it.
//
// Restoring is the same change the other way round: the backup's bytes take the file's place as
// one change, and what the file held becomes the backup, so a restore can itself be undone.

#include <cstdint>
#include <string>

#include "records/file_failure.hpp"
#include "records/file_port.hpp"

namespace records {

// "bol" -> "bol.bak": beside the path as given (beside a symbolic link, not its target).
std::string backup_path(const std::string& path);

// Whether a file of this status holds something worth keeping: a regular file with at least one
// whole record.
bool worth_keeping(const file_status& status) noexcept;

// Copies the file open at `descriptor` (whose status is `status`) to backup_path(path) as
// described above. Fails with file_step::keep_backup where the copy could not be made or written,
// file_step::read where the file could not be read, file_step::put_new_in_place where the copy
// could not be given its owner and mode or renamed; then nothing but a new file that is removed
// again was written.
file_outcome keep_backup(const std::string& path, int descriptor, const file_status& status);

// The record file at `path` takes the bytes of its backup, under the exclusive lock, as one
// change; the file as it was becomes the backup when it holds a record. Its copy is written
// first and put in place last, once the file holds the backup's bytes (still under the lock), so
// that a cut anywhere leaves those bytes in one of the two; a cut between the two loses only what
// the file held. Gives the whole records before and after.
struct restored_counts {
    std::int64_t old_count = 0;
    std::int64_t new_count = 0;
};
result<restored_counts> restore_backup(const std::string& path);

}  // namespace records
