#include "records/record_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records/dos_error.hpp"
#include "records/file_lock.hpp"
#include "records/file_replacement.hpp"
#include "records/register_backup.hpp"
#include "stop/program_stop.hpp"

namespace records {
namespace {

// The program's one record file, open only inside one operation, and its byte position. Reads
// and writes go to the core at this position, so setting it costs no system call.
record_core the_file;
// Set to 0 by a successful open and by replace_contents, and moved on by read_records and
// write_records.
std::int64_t byte_position = 0;

constexpr auto record_bytes = static_cast<std::int64_t>(record_size);

// What the explanation after the report names: "bol", its folder, or its backup.
stop::failure_subject subject_of(const file_failure& failure) {
    using kind = stop::failure_subject::kind;
    switch (failure.step) {
        case file_step::create_new:
        case file_step::put_new_in_place:
        case file_step::create_journal:
        case file_step::journal:
        case file_step::finish_journal:
            return {kind::folder, ".", failure.error};
        case file_step::keep_backup:
            return {kind::backup, backup_path(record_file_name), failure.error};
        default:
            return {kind::file, record_file_name, failure.error};
    }
}

// A journal that an opening refused is named after the explanation of any later stop in this
// run, for the administrator: it was not applied, and it lies aside (or in the way, when it
// could not be moved).
void note_refused_journal(const std::string& journal) {
    if (!journal.empty()) {
        stop::note_for_explanation("журнал незаконченного изменения не применён, он оставлен как " +
                                   journal + ": покажите его администратору");
    }
}

[[noreturn]] void fail(const file_failure& failure, stop::source_place where) {
    note_refused_journal(failure.refused_journal);
    if (failure.past_end()) {
        stop::run_time_error(stop::code_read_past_end, where);
    }
    stop::run_time_error(dos_error_code(failure.error, failure.access()), subject_of(failure),
                         where);
}

// An empty outcome means success. A lock wait given up leaves as an exception instead of a
// run-time error, and only at the lock step: the same error number from another step is an
// ordinary failure.
void check(const file_outcome& outcome, stop::source_place where) {
    if (!outcome) {
        return;
    }
    if (outcome->step == file_step::lock && outcome->error == wait_given_up) {
        throw stop::operation_abandoned{};  // the operator gave the wait up: nothing was done
    }
    fail(*outcome, where);
}

file_status status_of_file(stop::source_place where) {
    const result<file_status> found = the_file.status();
    check(found.failure(), where);
    return *found;
}

void open_locked(int flags, lock_kind kind, stop::source_place where) {
    const file_outcome opened = the_file.open(record_file_name, flags, kind);
    if (the_file.repair().what == journal_repair::outcome::refused) {
        note_refused_journal(the_file.repair().kept_as);
    }
    check(opened, where);
    byte_position = 0;
}

}  // namespace

void open_existing(lock_kind kind, stop::source_place where) {
    open_locked(O_RDWR, kind, where);
}

void create_empty(stop::source_place where) {
    // Emptied only once locked, so a desk still working on the old contents is never cut short.
    open_locked(O_RDWR | O_CREAT, lock_kind::exclusive, where);
    // Where no patient could be added whole, the file is not emptied either.
    check(the_file.may_change_whole(), where);
    // Only a regular file has a length to cut; a device or a FIFO is used as it is, as an
    // O_TRUNC opening would.
    const file_status found = status_of_file(where);
    if (found.is_regular()) {
        // What it held is kept as "bol.bak" first: one stray choice of the menu loses nothing.
        if (worth_keeping(found)) {
            check(keep_backup(record_file_name, the_file.descriptor(), found), where);
        }
        truncate_here(where);
    }
}

// A partial record at the end is not counted: 400 bytes give 400 / 155 = 2 records, with 90 bytes
// left over.
std::int64_t record_count(stop::source_place where) {
    return status_of_file(where).size / record_bytes;
}

// Nothing is checked against the file's length here; a position behind the end shows up when a
// read comes up short.
void seek_record(std::int64_t position, stop::source_place where) {
    if (position < 0) {
        fail({file_step::status, EINVAL}, where);
    }
    byte_position = position * record_bytes;
}

patient_record read_record(stop::source_place where) {
    patient_record record;
    read_records(std::span(&record, 1), where);
    return record;
}

void read_records(std::span<patient_record> records, stop::source_place where) {
    const result<std::size_t> got =
        the_file.read_bytes(byte_position, std::as_writable_bytes(records));
    check(got.failure(), where);
    if (*got < records.size_bytes()) {
        stop::run_time_error(stop::code_read_past_end, where);
    }
    byte_position += static_cast<std::int64_t>(records.size_bytes());
}

file_outcome read_records_at(std::int64_t first, std::span<patient_record> into) {
    return the_file.read_records(first, into);
}

void drop_cached_records(std::int64_t first, std::int64_t count) {
    files().drop_cached(the_file.descriptor(), first * record_bytes, count * record_bytes);
}

void stop_unless_whole(const file_outcome& read, stop::source_place where) {
    if (!read) {
        return;
    }
    if (read->past_end()) {
        stop::run_time_error(stop::code_read_past_end, where);
    }
    fail({file_step::read, read->error}, where);
}

std::vector<std::uint8_t> read_partial_record(stop::source_place where) {
    const std::int64_t size = status_of_file(where).size;
    const std::int64_t whole = size - size % record_bytes;
    std::vector<std::uint8_t> partial(static_cast<std::size_t>(size - whole));
    const result<std::size_t> got =
        the_file.read_bytes(whole, std::as_writable_bytes(std::span(partial)));
    check(got.failure(), where);
    partial.resize(*got);
    return partial;
}

void write_record(const patient_record& record, stop::source_place where) {
    write_records(std::span(&record, 1), where);
}

void write_records(std::span<const patient_record> records, stop::source_place where) {
    // Positions between whole records take the record bytes as they stand.
    check(the_file.write_records(byte_position / record_bytes, records), where);
    byte_position += static_cast<std::int64_t>(records.size_bytes());
}

bool still_as_listed(std::int64_t position, const listed_records& listed,
                     stop::source_place where) {
    const result<bool> as_shown =
        listed.still_as_shown(position, [](std::int64_t first, std::span<patient_record> into) {
            return the_file.read_records(first, into);
        });
    check(as_shown.failure(), where);
    return *as_shown;
}

void sync_file(stop::source_place where) {
    check(the_file.sync(), where);
}

void change_record(std::int64_t position, const patient_record& record, stop::source_place where) {
    check(the_file.change_record(position, record), where);
}

std::int64_t append_record(const patient_record& record, stop::source_place where) {
    const result<std::int64_t> position = the_file.append_record(record);
    check(position.failure(), where);
    return *position;
}

bool remove_listed_record(std::int64_t position, const listed_records& listed,
                          stop::source_place where) {
    const result<bool> as_listed = the_file.remove_listed_record(position, listed);
    check(as_listed.failure(), where);
    return *as_listed;
}

// The cut falls where seek_record last pointed: after seek_record(2) the file ends at byte 310.
void truncate_here(stop::source_place where) {
    check(the_file.truncate(byte_position), where);
}

void replace_contents(std::int64_t count, const record_fetch& fetch,
                      std::span<const std::uint8_t> partial, stop::source_place where) {
    replace_contents(count, runs_of(count, fetch), partial, where);
}

void replace_contents(std::int64_t count, const record_runs& runs,
                      std::span<const std::uint8_t> partial, stop::source_place where) {
    check(the_file.replace_contents(count, runs, partial), where);
    byte_position = 0;
}

const journal_repair& last_repair() noexcept {
    return the_file.repair();
}

// Closing syncs what was written, so a disk failure can still stop the program here.
void close_file(stop::source_place where) {
    check(the_file.close(), where);
}

}  // namespace records
