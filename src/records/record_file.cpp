#include "records/record_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "records/dos_error.hpp"
#include "records/file_lock.hpp"
#include "records/file_replacement.hpp"
#include "stop/program_stop.hpp"

namespace records {
namespace {

constexpr std::uint32_t new_file_mode = 0666;  // less the umask

// The program's one file handle and its byte position. Reads and writes go through pread and
// pwrite at this position, so setting it costs no system call.
int file_descriptor = -1;
std::int64_t byte_position = 0;
// Whether anything was written since the file was opened, so closing must sync it first.
bool changed = false;

[[noreturn]] void fail(int errno_value, file_access access, stop::source_place where) {
    stop::run_time_error(dos_error_code(errno_value, access), where);
}

file_status status_of(int descriptor, stop::source_place where) {
    file_status found;
    const call_result asked = retry_interrupted([&] { return files().status(descriptor, found); });
    if (asked.failed()) {
        fail(asked.error, file_access::other, where);
    }
    return found;
}

// Opens "bol" with `flags` and holds a lock of `kind` on the file it names once the lock is
// granted.
void open_locked(int flags, lock_kind kind, stop::source_place where) {
    const locked_file opened = records::open_locked(record_file_name, flags, new_file_mode, kind);
    if (opened.failed()) {
        fail(opened.failure.error,
             opened.failed_step == locked_file::step::open ? file_access::open : file_access::other,
             where);
    }
    file_descriptor = opened.descriptor;
    byte_position = 0;
    changed = false;
}

// Reads until `size` bytes are in or the file ends; returns how many arrived. Interrupted and
// partial reads are retried.
std::size_t read_fully(std::byte* into, std::size_t size, std::int64_t from,
                       stop::source_place where) {
    std::size_t done = 0;
    while (done < size) {
        const call_result got = retry_interrupted([&] {
            return files().read_at(file_descriptor, into + done, size - done,
                                   from + static_cast<std::int64_t>(done));
        });
        if (got.failed()) {
            fail(got.error, file_access::read, where);
        }
        if (got.value == 0) {
            break;
        }
        done += static_cast<std::size_t>(got.value);
    }
    return done;
}

void write_fully(const std::byte* from, std::size_t size, stop::source_place where) {
    changed = true;
    std::size_t done = 0;
    while (done < size) {
        const call_result put = retry_interrupted([&] {
            return files().write_at(file_descriptor, from + done, size - done,
                                    byte_position + static_cast<std::int64_t>(done));
        });
        if (put.failed()) {
            fail(put.error, file_access::write, where);
        }
        if (put.value == 0) {
            stop::run_time_error(stop::code_write_incomplete, where);
        }
        done += static_cast<std::size_t>(put.value);
    }
}

void sync_changes(stop::source_place where) {
    const call_result synced = retry_interrupted([] { return files().sync(file_descriptor); });
    // EINVAL: a FIFO or a device that keeps nothing to sync.
    if (synced.failed() && synced.error != EINVAL) {
        fail(synced.error, file_access::write, where);
    }
    changed = false;
}

// Gives up the lock, then closes: a mapping of the file (the sort's) keeps the open file
// description, and so its lock, alive past the close, and would hold every other desk off. A
// failed unlock is passed over: the close still gives the lock up once nothing maps the file.
call_result unlock_and_close(int descriptor) {
    retry_interrupted([descriptor] { return files().unlock(descriptor); });
    return files().close(descriptor);
}

// The path of the file "bol" names: the target of its symbolic link, when it is one.
std::string real_path(stop::source_place where) {
    std::string target;
    const call_result resolved =
        retry_interrupted([&] { return files().resolve(record_file_name, target); });
    if (resolved.failed()) {
        fail(resolved.error, file_access::other, where);
    }
    return target;
}

// Records written per call when a whole file is written anew from a record_fetch.
constexpr std::int64_t records_per_write = 8192;

// The runs of `fetch`, each fetched into one buffer of this adapter's own.
record_runs runs_of(std::int64_t count, const record_fetch& fetch) {
    auto run = std::make_shared<std::vector<patient_record>>(
        static_cast<std::size_t>(std::min(count, records_per_write)));
    return [count, &fetch, run](std::int64_t first) {
        const auto size = static_cast<std::size_t>(std::min(count - first, records_per_write));
        const std::span<patient_record> part(run->data(), size);
        fetch(first, part);
        return std::span<const patient_record>(part);
    };
}

// The written bytes of a new file are sent on to the disk in batches of this size while the
// writing goes on, so that the sync at its end finds little left to wait for.
constexpr std::int64_t writeback_batch = std::int64_t{32} << 20;

// Advising that freshly written pages are not needed again soon starts their writeback
// without waiting for it (and leaves them cached until it ends); a failure changes nothing.
void start_writeback(int descriptor, std::int64_t offset, std::int64_t size) {
    files().drop_cached(descriptor, offset, size);
}

// Writes `count` records from `runs` through `write(bytes, size, offset)`, a run at a time;
// stops at the first write that fails and returns it.
template <typename Write>
call_result write_runs(std::int64_t count, const record_runs& runs, Write write) {
    for (std::int64_t done = 0; done < count;) {
        const std::span<const patient_record> part = runs(done);
        const call_result written =
            write(part.data(), part.size_bytes(), done * static_cast<std::int64_t>(record_size));
        if (written.failed()) {
            return written;
        }
        done += static_cast<std::int64_t>(part.size());
    }
    return call_result::success();
}

// Writes the new contents to a new file and puts it in place of "bol"; the open file becomes
// the new one, still locked. Whether it has to be rewritten in place instead is said.
bool replaced_by_new_file(std::int64_t count, const record_runs& runs,
                          std::span<const std::uint8_t> partial, const file_status& old,
                          stop::source_place where) {
    const replacement_result result =
        replace_whole(real_path(where), &old, [&](file_replacement& replacement) {
            std::int64_t unstarted = 0;  // the written bytes from here on wait in the cache
            const call_result written = write_runs(
                count, runs, [&](const void* from, std::size_t size, std::int64_t offset) {
                    const call_result put = replacement.write(from, size, offset);
                    const std::int64_t end = offset + static_cast<std::int64_t>(size);
                    if (!put.failed() && end - unstarted >= writeback_batch) {
                        start_writeback(replacement.descriptor(), unstarted, end - unstarted);
                        unstarted = end;
                    }
                    return put;
                });
            if (written.failed() || partial.empty()) {
                return written;
            }
            return replacement.write(partial.data(), partial.size(),
                                     count * static_cast<std::int64_t>(record_size));
        });
    switch (result.how) {
        case replacement_result::outcome::rewrite_in_place:
            return false;
        case replacement_result::outcome::failed:
            fail(result.failure.error, result.access, where);
        case replacement_result::outcome::replaced:
            break;
    }
    unlock_and_close(file_descriptor);
    file_descriptor = result.descriptor;
    byte_position = 0;
    changed = false;
    return true;
}

}  // namespace

void open_existing(lock_kind kind, stop::source_place where) {
    open_locked(O_RDWR, kind, where);
}

void create_empty(stop::source_place where) {
    // Emptied only once locked, so a desk still working on the old contents is never cut short.
    open_locked(O_RDWR | O_CREAT, lock_kind::exclusive, where);
    // Only a regular file has a length to cut; a device or a FIFO is used as it is, as an
    // O_TRUNC opening would.
    if (status_of(file_descriptor, where).is_regular()) {
        truncate_here(where);
    }
}

std::int64_t record_count(stop::source_place where) {
    return status_of(file_descriptor, where).size / static_cast<std::int64_t>(record_size);
}

void seek_record(std::int64_t position, stop::source_place where) {
    if (position < 0) {
        fail(EINVAL, file_access::other, where);
    }
    byte_position = position * static_cast<std::int64_t>(record_size);
}

patient_record read_record(stop::source_place where) {
    patient_record record;
    read_records(std::span(&record, 1), where);
    return record;
}

void read_records(std::span<patient_record> records, stop::source_place where) {
    const std::size_t wanted = records.size_bytes();
    if (read_fully(reinterpret_cast<std::byte*>(records.data()), wanted, byte_position, where) <
        wanted) {
        stop::run_time_error(stop::code_read_past_end, where);
    }
    byte_position += static_cast<std::int64_t>(wanted);
}

records_read read_records_at(std::int64_t first, std::span<patient_record> into) {
    auto* bytes = reinterpret_cast<std::byte*>(into.data());
    const std::int64_t from = first * static_cast<std::int64_t>(record_size);
    std::size_t done = 0;
    while (done < into.size_bytes()) {
        const call_result got = retry_interrupted([&] {
            return files().read_at(file_descriptor, bytes + done, into.size_bytes() - done,
                                   from + static_cast<std::int64_t>(done));
        });
        if (got.failed()) {
            return {records_read::outcome::failed, got.error};
        }
        if (got.value == 0) {
            return {records_read::outcome::past_end, 0};
        }
        done += static_cast<std::size_t>(got.value);
    }
    return {};
}

void drop_cached_records(std::int64_t first, std::int64_t count) {
    const auto bytes = static_cast<std::int64_t>(record_size);
    files().drop_cached(file_descriptor, first * bytes, count * bytes);
}

void stop_unless_whole(const records_read& read, stop::source_place where) {
    switch (read.how) {
        case records_read::outcome::whole:
            return;
        case records_read::outcome::past_end:
            stop::run_time_error(stop::code_read_past_end, where);
        case records_read::outcome::failed:
            fail(read.error, file_access::read, where);
    }
}

std::vector<std::uint8_t> read_partial_record(stop::source_place where) {
    const std::int64_t size = status_of(file_descriptor, where).size;
    const std::int64_t whole = size - size % static_cast<std::int64_t>(record_size);
    std::vector<std::uint8_t> partial(static_cast<std::size_t>(size - whole));
    partial.resize(
        read_fully(reinterpret_cast<std::byte*>(partial.data()), partial.size(), whole, where));
    return partial;
}

void write_record(const patient_record& record, stop::source_place where) {
    write_records(std::span(&record, 1), where);
}

void write_records(std::span<const patient_record> records, stop::source_place where) {
    write_fully(reinterpret_cast<const std::byte*>(records.data()), records.size_bytes(), where);
    byte_position += static_cast<std::int64_t>(records.size_bytes());
}

void truncate_here(stop::source_place where) {
    changed = true;
    const call_result cut =
        retry_interrupted([] { return files().truncate(file_descriptor, byte_position); });
    if (cut.failed()) {
        fail(cut.error, file_access::other, where);
    }
}

void remove_abandoned_files(stop::source_place where) {
    remove_leftovers(real_path(where));
}

void replace_contents(std::int64_t count, const record_fetch& fetch,
                      std::span<const std::uint8_t> partial, stop::source_place where) {
    replace_contents(count, runs_of(count, fetch), partial, where);
}

void replace_contents(std::int64_t count, const record_runs& runs,
                      std::span<const std::uint8_t> partial, stop::source_place where) {
    if (replaced_by_new_file(count, runs, partial, status_of(file_descriptor, where), where)) {
        return;
    }
    write_runs(count, runs, [where](const void* from, std::size_t size, std::int64_t offset) {
        byte_position = offset;
        write_fully(static_cast<const std::byte*>(from), size, where);
        return call_result::success();
    });
}

void close_file(stop::source_place where) {
    if (changed) {
        sync_changes(where);
    }
    const int descriptor = file_descriptor;
    file_descriptor = -1;
    const call_result closed = unlock_and_close(descriptor);
    if (closed.failed()) {
        fail(closed.error, file_access::other, where);
    }
}

}  // namespace records
