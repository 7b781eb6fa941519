#pragma once
// The rollback journal of a change made in place: before any byte of the record file is
// written over, the bytes about to change, the file's size and its identity go to a journal
// beside it (".<name>.journal"), sealed with a checksum and synced with its directory. The
// journal is removed, its directory synced, once the change itself is on the disk. A journal
// found by an opener (who holds the exclusive lock, so its writer is gone) is a change cut part
// way: a whole one is rolled back, a torn one (cut while it was being written, so before the
// file was touched) is only removed. See docs/record-format.md.

#include <cstdint>
#include <string>

#include "records/file_failure.hpp"
#include "records/file_port.hpp"

namespace records {

// The journal of the file at `target` (the real file: symbolic links already followed).
std::string journal_path_of(const std::string& target);

// Whether a journal lies beside `target`; a journal that cannot be looked at counts as one.
bool journal_exists(const std::string& target);

// Saves bytes region_offset .. region_offset + region_length of the file open at `descriptor`
// (whose status is `of`) in a new journal beside `target`. Once this returns, the region may be
// written over.
file_outcome write_journal(const std::string& target, int descriptor, const file_status& of,
                           std::int64_t region_offset, std::int64_t region_length);

// The change is on the disk: the journal goes, and its going is on the disk too.
file_outcome finish_journal(const std::string& target);

// Rolls back the change a journal beside `target` holds into the file open at `descriptor`
// (which must be held under the exclusive lock), syncs it and removes the journal. Nothing to do
// when there is no journal.
file_outcome roll_back(const std::string& target, int descriptor);

}  // namespace records
