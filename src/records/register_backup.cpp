#include "records/register_backup.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "records/file_replacement.hpp"
#include "records/patient_record.hpp"
#include "records/record_core.hpp"

namespace records {
namespace {

constexpr auto record_bytes = static_cast<std::int64_t>(record_size);

// A failure weighed as the same failure of any other new file is: reading the file, writing the
// copy, or putting it in place.
file_outcome backup_failure(file_access access, const call_result& call) {
    switch (access) {
        case file_access::read:
            return failed(file_step::read, call.error);
        case file_access::write:
            return failed(file_step::keep_backup, call.error);
        case file_access::open:
        case file_access::other:
            break;
    }
    return failed(file_step::put_new_in_place, call.error);
}

// The whole of a backup, read into memory: its records and the bytes behind the last of them.
struct backup_contents {
    std::vector<patient_record> records;
    std::vector<std::uint8_t> partial;
};

result<backup_contents> read_backup(const std::string& path) {
    file_port& port = files();
    const call_result opened = port.open(backup_path(path), O_RDONLY | O_NONBLOCK, 0);
    if (opened.failed()) {
        return file_failure{file_step::open, opened.error};
    }
    backup_contents into;
    const int descriptor = static_cast<int>(opened.value);
    file_status status;
    call_result done = port.status(descriptor, status);
    if (!done.failed() && !status.is_regular()) {
        done = call_result::failure(EINVAL);
    }
    if (!done.failed()) {
        into.records.resize(static_cast<std::size_t>(status.size / record_bytes));
        into.partial.resize(static_cast<std::size_t>(status.size % record_bytes));
        const std::span<std::byte> records = std::as_writable_bytes(std::span(into.records));
        done = port.read_at(descriptor, records.data(), records.size(), 0);
        if (!done.failed() && static_cast<std::size_t>(done.value) == records.size()) {
            done = port.read_at(descriptor, into.partial.data(), into.partial.size(),
                                static_cast<std::int64_t>(records.size()));
            if (!done.failed() && static_cast<std::size_t>(done.value) != into.partial.size()) {
                done = call_result::failure(EIO);  // cut short while it was read
            }
        } else if (!done.failed()) {
            done = call_result::failure(EIO);
        }
    }
    port.close(descriptor);
    if (done.failed()) {
        return file_failure{file_step::read, done.error};
    }
    return into;
}

}  // namespace

std::string backup_path(const std::string& path) {
    return path + ".bak";
}

bool worth_keeping(const file_status& status) noexcept {
    return status.is_regular() && status.size >= record_bytes;
}

namespace {

// Writes the copy of the file open at `descriptor` into the new file of `copy`, with the file's
// owner and mode, not yet in place.
file_outcome write_backup(file_replacement& copy, int descriptor, const file_status& status) {
    // Nobody else may read it until it has the file's owner and mode.
    if (const call_result created = copy.create(0600); created.failed()) {
        return backup_failure(copy.failed_access(), created);
    }
    const call_result copied = copy.copy(descriptor, 0, static_cast<std::size_t>(status.size), 0);
    if (copied.failed()) {
        return backup_failure(copy.failed_access(), copied);
    }
    if (const call_result owned =
            give_owner_group_and_mode_or_keep_private(copy.descriptor(), status, status.mode);
        owned.failed()) {
        return backup_failure(file_access::other, owned);
    }
    return std::nullopt;
}

// Synced, renamed over the backup before and the directory synced: durable once this returns.
file_outcome put_backup_in_place(file_replacement& copy) {
    if (const call_result placed = copy.put_in_place(nullptr); placed.failed()) {
        return backup_failure(copy.failed_access(), placed);
    }
    return std::nullopt;
}

}  // namespace

file_outcome keep_backup(const std::string& path, int descriptor, const file_status& status) {
    const std::string backup = backup_path(path);
    remove_leftovers(backup);  // the new files of a backup cut off by a kill
    file_replacement copy(backup);
    if (file_outcome failure = write_backup(copy, descriptor, status)) {
        return failure;
    }
    return put_backup_in_place(copy);
}

result<restored_counts> restore_backup(const std::string& path) {
    record_core file;
    if (file_outcome failure = file.open(path, O_RDWR | O_CREAT, lock_kind::exclusive)) {
        return *failure;
    }
    // Read under the lock, so that no creation or import meanwhile has put another one there.
    const result<backup_contents> read = read_backup(path);
    if (file_outcome failure = read.failure()) {
        return *failure;
    }
    const backup_contents& restored = *read;
    const result<file_status> asked = file.status();
    if (file_outcome failure = asked.failure()) {
        return *failure;
    }
    const file_status& status = *asked;
    const std::int64_t old_count = status.size / record_bytes;
    // What the file holds goes to the backup's place only once the backup's bytes are in the
    // file's: a cut in between never loses what is being restored.
    const std::string backup = backup_path(path);
    remove_leftovers(backup);
    file_replacement copy(backup);
    const bool keeping = worth_keeping(status);
    if (keeping) {
        if (file_outcome failure = write_backup(copy, file.descriptor(), status)) {
            return *failure;
        }
    }
    const auto count = static_cast<std::int64_t>(restored.records.size());
    const record_runs runs = [&](std::int64_t first) {
        return std::span<const patient_record>(restored.records)
            .subspan(static_cast<std::size_t>(first));
    };
    if (file_outcome failure = file.replace_contents(count, runs, restored.partial)) {
        return *failure;
    }
    // Still under the lock, so that no other desk's backup comes between.
    if (keeping) {
        if (file_outcome failure = put_backup_in_place(copy)) {
            return *failure;
        }
    }
    if (file_outcome failure = file.close()) {
        return *failure;
    }
    return restored_counts{old_count, count};
}

}  // namespace records
