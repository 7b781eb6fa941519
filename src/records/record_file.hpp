#pragma once
// The record file "bol" in the current directory: one file handle for the whole program, open
// only inside one operation.
//
// The program's front end of the record file core (record_core.hpp): every call checks its
// outcome at once, and a failure ends the program through the run-time error stop (2 file not
// found, 100 read past the end, 101 record not written whole, other operating-system errors in
// DOS numbering). None of these functions return an error.
//
// Positions are 0-based record indexes (file_position = record_number - 1), counts and positions
// 64-bit. A failure's report names the caller's place, so it tells which operation failed.
//
// While the file is open the program holds a lock on it (see file_lock.hpp), so that another
// desk never works on it at the same time; opening waits in turn while another desk holds it.
// When the operator gives that wait up, opening throws stop::operation_abandoned, with nothing
// open and nothing done.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "records/file_port.hpp"
#include "records/patient_record.hpp"
#include "records/record_core.hpp"
#include "stop/program_stop.hpp"

namespace records {

inline constexpr const char* record_file_name = "bol";

// Opens an existing "bol" for reading and writing, at position 0 (also for read-only use, so a
// file that may not be written fails here with 5), holding a lock of `kind` on it. When another
// desk put a new "bol" in place while this one waited, the new one is opened.
void open_existing(lock_kind kind = lock_kind::exclusive,
                   stop::source_place where = stop::source_place::current());

// Creates "bol" (mode 0660 less the umask), or cuts an existing one to length 0 once it holds
// the exclusive lock; position 0.
void create_empty(stop::source_place where = stop::source_place::current());

// Whole records in the file (size / 155, rounded down); leaves the position alone.
std::int64_t record_count(stop::source_place where = stop::source_place::current());

// Sets the position to byte 155 * position; a position at or past the end is accepted.
void seek_record(std::int64_t position, stop::source_place where = stop::source_place::current());

// Reads the record at the position and advances one record; 100 when fewer than 155 bytes
// remain.
patient_record read_record(stop::source_place where = stop::source_place::current());

// Reads records.size() consecutive records in one go; 100 when the file holds fewer.
void read_records(std::span<patient_record> records,
                  stop::source_place where = stop::source_place::current());

// Reads into `into` the records from record `first` (0-based) on, whole, leaving the position
// alone: how the sort reads the file side by side into memory of its own. A copy, never a
// mapping, so that a failing disk, a hole that a full file system cannot fill, or a file that
// another program cuts short meanwhile ends in a report and never in a signal. Several threads
// may read at once; the failure (past_end when the file ended first) is returned, not reported,
// so that one thread reports it.
file_outcome read_records_at(std::int64_t first, std::span<patient_record> into);

// Tells the system that the file's cached copy of records first .. first + count - 1 is not
// needed again soon, once they are held in memory of the program's own: the memory goes to the
// copy instead of holding the file twice. Advice only; nothing is reported.
void drop_cached_records(std::int64_t first, std::int64_t count);

// Stops with the report of a read that was not whole (100 when the file ended first, the DOS
// code of its error otherwise); returns when it was whole.
void stop_unless_whole(const file_outcome& read,
                       stop::source_place where = stop::source_place::current());

// The bytes behind the last whole record: a partial record, or nothing.
std::vector<std::uint8_t> read_partial_record(
    stop::source_place where = stop::source_place::current());

// Writes at the position, replacing or extending, and advances; 101 when not written whole.
void write_record(const patient_record& record,
                  stop::source_place where = stop::source_place::current());

// Writes a run of records in one go, as write_record would one after the other.
void write_records(std::span<const patient_record> records,
                   stop::source_place where = stop::source_place::current());

// Whether every record of `listed` at or before `position` is as the desk's screens showed it
// (see listed_records.hpp); a record the file no longer holds is not.
bool still_as_listed(std::int64_t position, const listed_records& listed,
                     stop::source_place where = stop::source_place::current());

// Puts what was written so far on the disk.
void sync_file(stop::source_place where = stop::source_place::current());

// Changes that are whole after a kill or a power cut at any moment. Each leaves the position
// alone and is on the disk once it returns.

// The record at `position` (which must exist) becomes `record`.
void change_record(std::int64_t position, const patient_record& record,
                   stop::source_place where = stop::source_place::current());
// `record` goes behind the last whole record; returns its position.
std::int64_t append_record(const patient_record& record,
                           stop::source_place where = stop::source_place::current());
// The record at `position` is removed and the ones behind it move up, when the file still holds
// it and every record of `listed` at or before it is as shown (changes behind it do not
// matter); false, and the file as it was, when not.
bool remove_listed_record(std::int64_t position, const listed_records& listed,
                          stop::source_place where = stop::source_place::current());

// Makes the current position the end of the file.
void truncate_here(stop::source_place where = stop::source_place::current());

// Puts `count` records, handed out by `fetch`, then `partial`, in place of the whole file as one
// change: a reader or a crash finds the old file or the new one, and on a failure the file is
// byte for byte as it was. The new contents go to a new file that replaces "bol" (or the target
// of its symbolic link). Where that cannot be done (a device, a FIFO, a file with several names),
// the file is rewritten in place, where `partial` already stands. In a directory that takes
// neither a new file nor a journal from this user it stops with code 5, nothing written.
void replace_contents(std::int64_t count, const record_fetch& fetch,
                      std::span<const std::uint8_t> partial,
                      stop::source_place where = stop::source_place::current());

// The same with the records handed out in runs of the caller's own memory, written from there.
void replace_contents(std::int64_t count, const record_runs& runs,
                      std::span<const std::uint8_t> partial,
                      stop::source_place where = stop::source_place::current());

// What the repair in the last opening of "bol" did with a journal of a change cut part way
// (outcome none: there was none). The program says nothing of it on the screen; a run-time error
// stop may name a journal that was refused (what refused, why, kept_as: where it lies now, which
// is the journal's own name when it could not be moved aside and the opening failed).
const journal_repair& last_repair() noexcept;

// Closes the file. When anything was written since it was opened, it is synced first, so the
// change is on the disk once this returns; a failing sync stops with 160 (101 for a full disk
// or quota).
void close_file(stop::source_place where = stop::source_place::current());

}  // namespace records
