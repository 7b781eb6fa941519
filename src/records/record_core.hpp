#pragma once
// The record file core: one record file opened under a lock, read and changed through the file
// port, every failure returned to the caller (the errno and the step it failed at). The program
// turns a failure into its run-time error stop (record_file.hpp), the exchange tool into its
// messages; neither does any file work of its own.
//
// Every change is whole after a kill or a power cut at any moment (see docs/record-format.md):
// a record written over, added or removed goes through a rollback journal beside the file, or
// the file is replaced by a new one; an opener that finds a change cut part way rolls it back,
// under the exclusive lock, before anyone reads.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "records/file_failure.hpp"
#include "records/file_lock.hpp"
#include "records/file_port.hpp"
#include "records/file_replacement.hpp"
#include "records/listed_records.hpp"
#include "records/patient_record.hpp"
#include "records/rollback_journal.hpp"

namespace records {

// Hands out records first .. first + into.size() - 1 (0-based) of a run of records, into `into`.
using record_fetch = std::function<void(std::int64_t first, std::span<patient_record> into)>;

// Hands out the records from `first` (0-based) on, as many as it has ready (at least one, and
// none past the end), in memory that stays as it is until the next call. The calls come in
// order, each from where the run before it ended, except that the writing may start over from
// record 0 (when the new file could not take the place of the old one after all).
using record_runs = std::function<std::span<const patient_record>(std::int64_t first)>;

// The runs of `fetch` (which hands out `count` records), each fetched into one buffer of the
// adapter's own; the runs hold a copy of `fetch`, so they may outlive it.
record_runs runs_of(std::int64_t count, const record_fetch& fetch);

class record_core {
  public:
    record_core() = default;
    // Closes the file without syncing it (after a failure there is nothing worth syncing).
    ~record_core();
    record_core(const record_core&) = delete;
    record_core& operator=(const record_core&) = delete;

    // Opens `path` with `flags` (O_RDWR, or O_RDONLY; O_CREAT makes it with mode 0660 less the
    // umask, and with O_EXCL only when it is not there) and takes a lock of `kind`, waiting while
    // another holds one that conflicts. When another desk put a new file in place meanwhile, that
    // one is opened instead. A change cut part way is repaired first, under the exclusive lock;
    // repair() then tells what was done. A failure after a journal was refused names it.
    file_outcome open(const std::string& path, int flags, lock_kind kind);
    // What the last open's repair did with a journal beside the file (outcome none: no journal).
    const journal_repair& repair() const noexcept { return repair_; }
    bool is_open() const noexcept { return descriptor_ >= 0; }
    int descriptor() const noexcept { return descriptor_; }

    result<file_status> status() const;
    // Whole records in the file: its size / 155, rounded down.
    result<std::int64_t> record_count() const;

    // Reads into.size() records from `position` on; past_end when the file holds fewer.
    file_outcome read_records(std::int64_t position, std::span<patient_record> into) const;
    // Reads up to into.size() bytes at `offset`, fewer where the file ends; gives how many.
    result<std::size_t> read_bytes(std::int64_t offset, std::span<std::byte> into) const;

    // Whether changes can be made whole here: a journal can be made beside a regular file (a
    // device or a FIFO takes none). For a caller about to write as it stands before them.
    file_outcome may_change_whole();
    // Writes as they stand, with no journal: for creating a file anew, record after record.
    file_outcome write_records(std::int64_t position, std::span<const patient_record> records);
    file_outcome truncate(std::int64_t size);
    // Puts what was written on the disk (a FIFO or device with nothing to sync passes).
    file_outcome sync();

    // The record at `position` (which must exist) becomes `record`, as one change.
    file_outcome change_record(std::int64_t position, const patient_record& record);
    // `record` goes behind the last whole record, over any partial record there, as one change;
    // gives the position where it went.
    result<std::int64_t> append_record(const patient_record& record);
    // The record at `position` is removed, the ones behind it move up, and the file ends behind
    // the last of them, as one change; but only when the file still holds that record and every
    // record of `listed` at or before it is as shown (records behind it do not matter): gives
    // whether it was so, and when it was not the file is as it was.
    result<bool> remove_listed_record(std::int64_t position, const listed_records& listed);
    // `count` records from `runs`, then `partial`, take the place of the whole contents as one
    // change: through a new file renamed over this one (which the handle then holds, locked), or
    // where that cannot be (a device, a FIFO, a file with several names) rewritten in place; a
    // directory that takes neither a new file nor a journal refuses it (EACCES), nothing written.
    file_outcome replace_contents(std::int64_t count, const record_runs& runs,
                                  std::span<const std::uint8_t> partial);

    // Syncs when anything was written since the open, gives up the lock and closes.
    file_outcome close();

  private:
    file_outcome open_once(const std::string& path, int flags, lock_kind kind);
    result<std::string> real_path() const;
    file_outcome journaled(const change_in_place& what,
                           const std::function<file_outcome()>& change);
    file_outcome repaired(const std::string& target, bool file_is_new);
    file_outcome move_up(std::int64_t position, std::int64_t count);
    // Puts what `write` writes into a new file in place of this one, which the handle then
    // holds; gives false where this file must be rewritten in place instead.
    result<bool> replace_through_new_file(const file_status& old, const contents_writer& write);
    result<bool> remove_through_new_file(std::int64_t position, std::int64_t count,
                                         const file_status& old);
    file_outcome rewrite_in_place(std::int64_t count, const record_runs& runs,
                                  std::span<const std::uint8_t> partial, const file_status& old);
    void drop() noexcept;

    std::string path_;
    int descriptor_ = -1;
    bool changed_ = false;
    journal_repair repair_;
};

// Puts `count` records from `fetch` in place of the record file at `path` (of its symbolic
// link's target) as one change, under the exclusive lock, as replace_contents does; a file that
// does not exist yet is first made empty and locked, as a creation makes it. Gives how many whole
// records it held.
result<std::int64_t> replace_file(const std::string& path, std::int64_t count,
                                  const record_fetch& fetch);

}  // namespace records
