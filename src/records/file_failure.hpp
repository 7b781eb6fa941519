#pragma once
// How a call of the record file core failed: the step it was at and the errno.

#include <optional>
#include <string>
#include <utility>

#include "records/dos_error.hpp"
#include "records/file_port.hpp"

namespace records {

// What was being done when a file call failed.
enum class file_step {
    open,              // opening the file (or making it)
    lock,              // waiting for or taking its lock
    status,            // asking its size or kind
    read,              // reading it
    write,             // writing it
    truncate,          // cutting it
    sync,              // putting what was written on the disk
    close,             // closing it
    resolve,           // following its symbolic links
    create_new,        // making the new file that is to replace it
    write_new,         // writing that new file
    put_new_in_place,  // syncing it, giving it owner and mode, renaming it over the old one
    create_journal,    // making the rollback journal of a change beside the file
    journal,           // writing the rollback journal of a change
    finish_journal,    // removing the journal once the change is on the disk
    repair,            // rolling back a change that was cut part way
    keep_backup,       // keeping what a change replaces whole beside the file (register_backup)
};

// What an opener's repair did with a journal it found beside the file (see rollback_journal.hpp).
struct journal_repair {
    enum class outcome {
        none,          // there was no journal
        rolled_back,   // the change it held was undone
        torn_removed,  // it was cut while being written, before the file was touched: removed
        refused,       // not proved to be the file's own: not applied, put aside
    };
    // Why a journal was refused.
    enum class reason {
        none,
        not_a_regular_file,  // a link, a directory, a FIFO... (or it could not be opened)
        several_links,
        untrusted_owner,      // its owner could not have written the file
        writable_by_others,   // someone who may not write the file may write it
        inconsistent_header,  // whole, but describes no change the program makes
        other_size,           // the file's size lies outside the change's two sizes
        other_bytes,          // the file holds bytes that are neither old nor new
        file_is_new,          // the file was just made: nothing there can be undone
        file_not_regular,     // the file is a device or FIFO, which never takes a journal
    };
    outcome what = outcome::none;
    reason why = reason::none;
    std::string journal;  // the journal's path
    std::string kept_as;  // refused: where it lies now (the journal's own path when it could
                          // not be moved aside)
};

struct file_failure {
    file_step step = file_step::open;
    // The errno; 0 with file_step::read when the file ended before the bytes asked for.
    int error = 0;
    // Where a journal that the failing opening refused lies, when it refused one.
    std::string refused_journal = {};

    bool past_end() const noexcept { return step == file_step::read && error == 0; }
    // The kind of access that failed, as dos_error_code weighs it.
    file_access access() const noexcept;
};

// No value: the call did what it says.
using file_outcome = std::optional<file_failure>;

// What a call that has something to give back gave, or how it failed. Tested as a file_outcome
// is, through failure():
//     const result<std::int64_t> count = file.record_count();
//     if (file_outcome failure = count.failure()) {
//         return *failure;
//     }
//     use(*count);
template <typename T>
class [[nodiscard]] result {
  public:
    result(T value) : value_(std::move(value)) {}
    result(file_failure failure) : failure_(std::move(failure)) {}

    bool failed() const noexcept { return failure_.has_value(); }
    // How it failed, or nothing when it did what it says.
    const file_outcome& failure() const noexcept { return failure_; }
    // What it gave; only when it did not fail.
    const T& value() const noexcept { return value_; }
    const T& operator*() const noexcept { return value_; }
    const T* operator->() const noexcept { return &value_; }

  private:
    T value_{};
    file_outcome failure_;
};

inline file_outcome failed(file_step step, int error) {
    return file_failure{step, error};
}

// The failure of `call` at `step`, or nothing when it succeeded.
inline file_outcome failed(file_step step, const call_result& call) {
    return call.failed() ? failed(step, call.error) : std::nullopt;
}

}  // namespace records
