#include "records/record_core.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "records/direct_copy.hpp"
#include "records/file_lock.hpp"
#include "records/file_replacement.hpp"
#include "records/record_memory.hpp"
#include "records/register_backup.hpp"
#include "records/rollback_journal.hpp"
#include "threads/threads.hpp"

namespace records {
namespace {

constexpr std::uint32_t new_file_mode = 0660;  // less the umask
constexpr auto record_bytes = static_cast<std::int64_t>(record_size);
// Records moved or copied per call when many of them move.
constexpr std::int64_t records_per_move = 8192;

// Gives up the lock, then closes: anything else that still refers to the open file description
// keeps its lock alive past the close, and would hold every other desk off. A failed unlock is
// passed over: the close still gives the lock up once nothing else refers to the file.
call_result unlock_and_close(int descriptor) {
    files().unlock(descriptor);
    return files().close(descriptor);
}

// Writes `count` records from `runs` through `write(bytes, size, offset)`, a run at a time;
// stops at the first write that fails and returns it.
template <typename Write>
call_result write_runs(std::int64_t count, const record_runs& runs, Write write) {
    for (std::int64_t done = 0; done < count;) {
        const std::span<const patient_record> part = runs(done);
        const call_result written = write(part.data(), part.size_bytes(), done * record_bytes);
        if (written.failed()) {
            return written;
        }
        done += static_cast<std::int64_t>(part.size());
    }
    return call_result::success();
}

// The written bytes of a new file are sent on to the disk in batches of this size while the
// writing goes on, so that the sync at its end finds little left to wait for. Smaller batches
// keep a slow disk's queue so full that the writing itself waits (a 1.55 GB file took up to
// twice as long with batches of 8 MiB as with 32).
constexpr std::int64_t writeback_batch = std::int64_t{32} << 20;

// Writes `count` records from `runs`, then `partial`, into a new file, starting the writeback of
// each batch as soon as it is written; a failure of that advice changes nothing. Only whole pages
// are sent: a page that the next write goes on filling would otherwise wait for its writeback.
call_result write_contents(file_replacement& replacement, std::int64_t count,
                           const record_runs& runs, std::span<const std::uint8_t> partial) {
    std::int64_t unstarted = 0;  // the written bytes from here on wait in the cache
    const call_result written =
        write_runs(count, runs, [&](const void* from, std::size_t size, std::int64_t offset) {
            const call_result put = replacement.write(from, size, offset);
            const auto page = static_cast<std::int64_t>(page_bytes());
            const std::int64_t end = (offset + static_cast<std::int64_t>(size)) / page * page;
            if (!put.failed() && end - unstarted >= writeback_batch) {
                files().start_writeback(replacement.descriptor(), unstarted, end - unstarted);
                unstarted = end;
            }
            return put;
        });
    if (written.failed() || partial.empty()) {
        return written;
    }
    return replacement.write(partial.data(), partial.size(), count * record_bytes);
}

}  // namespace

record_runs runs_of(std::int64_t count, const record_fetch& fetch) {
    auto run = std::make_shared<std::vector<patient_record>>(
        static_cast<std::size_t>(std::clamp<std::int64_t>(count, 1, records_per_move)));
    return [count, fetch, run](std::int64_t first) {
        const auto size = static_cast<std::size_t>(std::min(count - first, records_per_move));
        const std::span<patient_record> part(run->data(), size);
        fetch(first, part);
        return std::span<const patient_record>(part);
    };
}

record_core::~record_core() {
    drop();
}

void record_core::drop() noexcept {
    if (descriptor_ >= 0) {
        unlock_and_close(std::exchange(descriptor_, -1));
    }
    changed_ = false;
}

file_outcome record_core::open_once(const std::string& path, int flags, lock_kind kind) {
    drop();
    const result<int> opened = open_locked(path, flags, new_file_mode, kind);
    if (file_outcome failure = opened.failure()) {
        return failure;
    }
    path_ = path;
    descriptor_ = *opened;
    return std::nullopt;
}

file_outcome record_core::open(const std::string& path, int flags, lock_kind kind) {
    repair_ = {};
    const bool made_here = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
    for (;;) {
        if (file_outcome failure = open_once(path, flags, kind)) {
            return failure;
        }
        const result<std::string> resolved = real_path();
        if (file_outcome failure = resolved.failure()) {
            drop();
            return failure;
        }
        const std::string& target = *resolved;
        if (kind == lock_kind::exclusive) {
            // What a replacement cut off by a kill left beside the file goes with the next
            // change, whichever it is.
            remove_leftovers(target);
        }
        if (!journal_exists(target)) {
            return std::nullopt;
        }
        // A change cut part way: repaired under the exclusive lock before anyone reads.
        if (kind == lock_kind::shared) {
            const int for_repair = (flags & ~(O_ACCMODE | O_CREAT | O_EXCL)) | O_RDWR;
            if (file_outcome failure = open_once(path, for_repair, lock_kind::exclusive)) {
                const bool given_up =
                    failure->step == file_step::lock && failure->error == wait_given_up;
                return given_up ? failure : failed(file_step::repair, failure->error);
            }
        }
        if (file_outcome failure = repaired(target, made_here)) {
            drop();
            return failure;
        }
        if (kind == lock_kind::exclusive) {
            return std::nullopt;
        }
        flags &= ~(O_CREAT | O_EXCL);
    }
}

file_outcome record_core::repaired(const std::string& target, bool file_is_new) {
    const journal_repair before = repair_;
    file_outcome failure = roll_back(target, descriptor_, repair_, file_is_new);
    if (repair_.what == journal_repair::outcome::none &&
        before.what != journal_repair::outcome::none) {
        repair_ = before;  // a reader's second look found the journal gone: its repair stands
    }
    if (failure && repair_.what == journal_repair::outcome::refused) {
        failure->refused_journal = repair_.kept_as;
    }
    return failure;
}

result<std::string> record_core::real_path() const {
    std::string target;
    if (const call_result found = resolve_target(path_, target); found.failed()) {
        return file_failure{file_step::resolve, found.error};
    }
    return target;
}

result<file_status> record_core::status() const {
    file_status found;
    if (const call_result asked = files().status(descriptor_, found); asked.failed()) {
        return file_failure{file_step::status, asked.error};
    }
    return found;
}

result<std::int64_t> record_core::record_count() const {
    const result<file_status> found = status();
    if (file_outcome failure = found.failure()) {
        return *failure;
    }
    return found->size / record_bytes;
}

file_outcome record_core::read_records(std::int64_t position,
                                       std::span<patient_record> into) const {
    const result<std::size_t> got =
        read_bytes(position * record_bytes, std::as_writable_bytes(into));
    if (file_outcome failure = got.failure()) {
        return failure;
    }
    return *got < into.size_bytes() ? failed(file_step::read, 0) : std::nullopt;
}

result<std::size_t> record_core::read_bytes(std::int64_t offset, std::span<std::byte> into) const {
    if (into.empty()) {
        return std::size_t{0};
    }
    const call_result read = files().read_at(descriptor_, into.data(), into.size(), offset);
    if (read.failed()) {
        return file_failure{file_step::read, read.error};
    }
    return static_cast<std::size_t>(read.value);
}

file_outcome record_core::write_records(std::int64_t position,
                                        std::span<const patient_record> records) {
    changed_ = true;
    return failed(file_step::write,
                  files().write_at(descriptor_, records.data(), records.size_bytes(),
                                   position * record_bytes));
}

file_outcome record_core::truncate(std::int64_t size) {
    changed_ = true;
    return failed(file_step::truncate, files().truncate(descriptor_, size));
}

file_outcome record_core::sync() {
    const call_result synced = files().sync(descriptor_);
    // EINVAL: a FIFO or a device that keeps nothing to sync.
    if (synced.failed() && synced.error != EINVAL) {
        return failed(file_step::sync, synced.error);
    }
    changed_ = false;
    return std::nullopt;
}

file_outcome record_core::may_change_whole() {
    const result<file_status> found = status();
    if (file_outcome failure = found.failure()) {
        return failure;
    }
    const result<std::string> target = real_path();
    if (file_outcome failure = target.failure()) {
        return failure;
    }
    return found->is_regular() ? journal_can_be_made(*target) : std::nullopt;
}

file_outcome record_core::journaled(const change_in_place& what,
                                    const std::function<file_outcome()>& change) {
    const result<file_status> asked = status();
    if (file_outcome failure = asked.failure()) {
        return failure;
    }
    const file_status& old = *asked;
    const result<std::string> resolved = real_path();
    if (file_outcome failure = resolved.failure()) {
        return failure;
    }
    const std::string& target = *resolved;
    // Only a regular file can be read back for its journal; a device or a FIFO is written as it
    // stands. Where no journal can be made the change is refused before anything is written
    // (invariant 9): a directory that takes no new file from this user says EACCES.
    const bool in_journal = old.is_regular();
    if (in_journal) {
        // The journal describes the file as the disk holds it (invariant 3): what was written
        // before without one (a creation's emptying) goes to the disk first.
        if (changed_) {
            if (file_outcome failure = sync()) {
                return failure;
            }
        }
        file_outcome journal = write_journal(target, descriptor_, old, what);
        if (journal && journal->error == EEXIST) {
            // One this desk's opening did not find, as a change cut part way: repaired, then begun.
            journal = repaired(target, false);
            if (!journal) {
                journal = write_journal(target, descriptor_, old, what);
            }
        }
        if (journal) {
            return journal;
        }
    }
    file_outcome outcome = change();
    if (!outcome) {
        outcome = sync();
    }
    if (outcome) {
        if (in_journal) {
            journal_repair undone;
            roll_back(target, descriptor_,
                      undone);  // what failed to finish is undone, if it can be
        }
        return outcome;
    }
    return in_journal ? finish_journal(target) : std::nullopt;
}

namespace {

// The bytes of `records`, as one piece.
new_bytes_source bytes_of(std::span<const patient_record> records) {
    return [records](const byte_pieces& put) { return put(std::as_bytes(records)); };
}

}  // namespace

file_outcome record_core::change_record(std::int64_t position, const patient_record& record) {
    const result<file_status> asked = status();
    if (file_outcome failure = asked.failure()) {
        return failure;
    }
    const file_status& old = *asked;
    const change_in_place what{position * record_bytes, record_bytes, old.size, false,
                               bytes_of(std::span(&record, 1))};
    return journaled(what, [&] { return write_records(position, std::span(&record, 1)); });
}

result<std::int64_t> record_core::append_record(const patient_record& record) {
    const result<file_status> asked = status();
    if (file_outcome failure = asked.failure()) {
        return *failure;
    }
    const file_status& old = *asked;
    const std::int64_t position = old.size / record_bytes;
    // The partial record behind the last whole one, if any, is written over: it is saved too.
    const std::int64_t end = position * record_bytes;
    const change_in_place what{end, old.size - end, end + record_bytes, false,
                               bytes_of(std::span(&record, 1))};
    if (file_outcome failure =
            journaled(what, [&] { return write_records(position, std::span(&record, 1)); })) {
        return *failure;
    }
    return position;
}

file_outcome record_core::move_up(std::int64_t position, std::int64_t count) {
    std::vector<patient_record> window(static_cast<std::size_t>(
        std::clamp<std::int64_t>(count - position - 1, 1, records_per_move)));
    for (std::int64_t from = position + 1; from < count;) {
        const auto size = static_cast<std::size_t>(std::min(count - from, records_per_move));
        const std::span<patient_record> run(window.data(), size);
        if (file_outcome failure = read_records(from, run)) {
            return failure;
        }
        if (file_outcome failure = write_records(from - 1, run)) {
            return failure;
        }
        from += static_cast<std::int64_t>(size);
    }
    return truncate((count - 1) * record_bytes);
}

result<bool> record_core::replace_through_new_file(const file_status& old,
                                                   const contents_writer& write) {
    const result<std::string> target = real_path();
    if (file_outcome failure = target.failure()) {
        return *failure;
    }
    const result<int> replaced = replace_whole(*target, &old, write);
    if (file_outcome failure = replaced.failure()) {
        return *failure;
    }
    if (*replaced == kept_in_place) {
        return false;
    }
    // The old file's last descriptor: its close frees its cached pages, which takes a while on
    // a long file, and nobody needs to wait for that.
    files().unlock(descriptor_);
    files().close_in_background(descriptor_);
    descriptor_ = *replaced;
    changed_ = false;
    return true;
}

namespace {

// Copies `size` bytes at `from` of the file open at `source` to `to` of the new file, a batch at a
// time, starting each batch's writeback as soon as it is copied (as write_contents does).
call_result copy_with_writeback(file_replacement& replacement, int source, std::int64_t from,
                                std::int64_t size, std::int64_t to) {
    for (std::int64_t done = 0; done < size;) {
        const std::int64_t batch = std::min(size - done, writeback_batch);
        const call_result copied =
            replacement.copy(source, from + done, static_cast<std::size_t>(batch), to + done);
        if (copied.failed()) {
            return copied;
        }
        files().start_writeback(replacement.descriptor(), to + done, batch);
        done += batch;
    }
    return call_result::success();
}

}  // namespace

result<bool> record_core::remove_through_new_file(std::int64_t position, std::int64_t count,
                                                  const file_status& old) {
    // Records 0 .. position - 1 stay where they are, the ones behind move up one place.
    const std::int64_t kept_before = position * record_bytes;
    const std::int64_t behind = (count - 1 - position) * record_bytes;
    return replace_through_new_file(old, [&](file_replacement& replacement) {
        if (const auto direct =
                copy_without_record_past_cache(replacement, descriptor_, position, count)) {
            return *direct;
        }
        call_result copied = copy_with_writeback(replacement, descriptor_, 0, kept_before, 0);
        if (!copied.failed()) {
            copied = copy_with_writeback(replacement, descriptor_, kept_before + record_bytes,
                                         behind, kept_before);
        }
        return copied;
    });
}

namespace {

// When much of the file moves, writing it anew costs no more than saving what moves and moving
// it, and needs no journal. Measured on a long file, the two cost the same once a third of the
// file moves: the journal's way writes what moves twice, and syncs and removes a second file.
bool through_new_file(std::int64_t position, std::int64_t count) noexcept {
    const std::int64_t moving = count - 1 - position;
    return 3 * moving > count;
}

}  // namespace

result<bool> record_core::remove_listed_record(std::int64_t position,
                                               const listed_records& listed) {
    const result<file_status> asked = status();
    if (file_outcome failure = asked.failure()) {
        return *failure;
    }
    const file_status& old = *asked;
    const std::int64_t count = old.size / record_bytes;
    if (position < 0 || position >= count) {
        return false;
    }
    // Only the records shown at or before the one removed are read: a page or a few, never the
    // whole file.
    const result<bool> as_shown =
        listed.still_as_shown(position, [this](std::int64_t first, std::span<patient_record> into) {
            return read_records(first, into);
        });
    if (as_shown.failed() || !*as_shown) {
        return as_shown;
    }
    if (through_new_file(position, count)) {
        const result<bool> replaced = remove_through_new_file(position, count, old);
        if (file_outcome failure = replaced.failure()) {
            return *failure;
        }
        if (*replaced) {
            return true;
        }
    }
    const std::int64_t from = position * record_bytes;
    const change_in_place what{from, old.size - from, (count - 1) * record_bytes, true, {}};
    if (file_outcome failure = journaled(what, [&] { return move_up(position, count); })) {
        return *failure;
    }
    return true;
}

file_outcome record_core::rewrite_in_place(std::int64_t count, const record_runs& runs,
                                           std::span<const std::uint8_t> partial,
                                           const file_status& old) {
    const std::int64_t new_size = count * record_bytes + static_cast<std::int64_t>(partial.size());
    change_in_place what{0, old.is_regular() ? old.size : 0, new_size, false, {}};
    what.new_bytes = [&](const byte_pieces& put) -> file_outcome {
        file_outcome outcome;
        const call_result read = write_runs(
            count, runs, [&](const void* from, std::size_t size, std::int64_t) -> call_result {
                outcome = put({static_cast<const std::byte*>(from), size});
                return outcome ? call_result::failure(outcome->error) : call_result::success();
            });
        if (outcome || read.failed()) {
            return outcome;
        }
        return put(std::as_bytes(partial));
    };
    return journaled(what, [&]() -> file_outcome {
        const call_result written =
            write_runs(count, runs, [&](const void* from, std::size_t size, std::int64_t offset) {
                changed_ = true;
                return files().write_at(descriptor_, from, size, offset);
            });
        if (written.failed()) {
            return failed(file_step::write, written.error);
        }
        const std::int64_t end = count * record_bytes;
        if (!partial.empty()) {
            const call_result put =
                files().write_at(descriptor_, partial.data(), partial.size(), end);
            if (put.failed()) {
                return failed(file_step::write, put.error);
            }
        }
        // Only a regular file has a length to cut.
        return old.is_regular() ? truncate(end + static_cast<std::int64_t>(partial.size()))
                                : std::nullopt;
    });
}

file_outcome record_core::replace_contents(std::int64_t count, const record_runs& runs,
                                           std::span<const std::uint8_t> partial) {
    const result<file_status> asked = status();
    if (file_outcome failure = asked.failure()) {
        return failure;
    }
    const file_status& old = *asked;
    const result<bool> replaced = replace_through_new_file(old, [&](file_replacement& replacement) {
        return write_contents(replacement, count, runs, partial);
    });
    if (file_outcome failure = replaced.failure()) {
        return failure;
    }
    return *replaced ? std::nullopt : rewrite_in_place(count, runs, partial, old);
}

file_outcome record_core::close() {
    file_outcome outcome;
    if (changed_) {
        outcome = sync();
    }
    const int descriptor = std::exchange(descriptor_, -1);
    changed_ = false;
    const call_result closed = unlock_and_close(descriptor);
    if (outcome) {
        return outcome;
    }
    return failed(file_step::close, closed);
}

}  // namespace records
