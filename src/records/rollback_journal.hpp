#pragma once
// The rollback journal of a change made in place: before any byte of the record file is
// written over, the journal beside it (".<name>.journal") takes the bytes about to change, what
// the change writes in their place and the file's sizes before and after, sealed with checksums
// and synced with its directory. The journal is removed, its directory synced, once the change
// itself is on the disk.
//
// A journal found by an opener (who holds the exclusive lock, so its writer is gone) is a change
// cut part way, and is believed only as far as it can be proved: it must come from someone who
// could have written the file, and the file must hold, in the journal's range, only the old bytes
// or the new ones (what a cut leaves), at a size between the two. Then it is rolled back. A torn
// one (cut while it was being written, so before the file was touched) is only removed; any other
// is not applied but put aside for the administrator. The numbered rules cited as "invariant N"
// are those of docs/record-format.md.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "records/file_failure.hpp"
#include "records/file_port.hpp"

namespace records {

// The journal of the file at `target` (the real file: symbolic links already followed).
std::string journal_path_of(const std::string& target);

// Whether a journal lies beside `target`; a journal that cannot be looked at counts as one.
bool journal_exists(const std::string& target);

// Hands the bytes a change writes, piece by piece and in order, to `put`; the first failure of
// `put` (or of its own reading) is the outcome.
using byte_pieces = std::function<file_outcome(std::span<const std::byte> piece)>;
using new_bytes_source = std::function<file_outcome(const byte_pieces& put)>;

// What a change made in place does to the file: from `offset` on it writes over or cuts off the
// next `saved_length` bytes (all it changes below the old size, invariant 3), and leaves the
// file `new_size` long. Either it writes the bytes `new_bytes` hands out at `offset`, or (a
// deletion) the bytes behind the record at `offset` move up one record and the file is cut.
struct change_in_place {
    std::int64_t offset = 0;
    std::int64_t saved_length = 0;
    std::int64_t new_size = 0;
    bool moves_up_one_record = false;
    new_bytes_source new_bytes;  // unless it moves up
};

// Saves what `change` will do to the file open at `descriptor` (whose status is `of`) in a new
// journal beside `target`, with the group and mode of the file where this user may give them.
// Once this returns, the change may be made.
file_outcome write_journal(const std::string& target, int descriptor, const file_status& of,
                           const change_in_place& change);

// Whether a journal can be made beside `target`: one is made and removed again. A change that
// cannot have one is refused before it writes anything (invariant 9).
file_outcome journal_can_be_made(const std::string& target);

// The change is on the disk: the journal goes, and its going is on the disk too.
file_outcome finish_journal(const std::string& target);

// Looks at a journal beside `target` and repairs the file open at `descriptor` (held under the
// exclusive lock) by it: a journal proved to be its own is rolled back, the file synced and the
// journal removed; a torn one is removed; any other is put aside. `report` tells which. With
// `file_is_new` (the opener has just made the file) no journal there can be its own.
file_outcome roll_back(const std::string& target, int descriptor, journal_repair& report,
                       bool file_is_new = false);

}  // namespace records
