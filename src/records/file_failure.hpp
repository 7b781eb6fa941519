#pragma once
// How a call of the record file core failed: the step it was at and the errno.

#include <optional>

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

struct file_failure {
    file_step step = file_step::open;
    // The errno; 0 with file_step::read when the file ended before the bytes asked for.
    int error = 0;

    bool past_end() const noexcept { return step == file_step::read && error == 0; }
    // The kind of access that failed, as dos_error_code weighs it.
    file_access access() const noexcept;
};

// No value: the call did what it says.
using file_outcome = std::optional<file_failure>;

inline file_outcome failed(file_step step, int error) {
    return file_failure{step, error};
}

// The failure of `call` at `step`, or nothing when it succeeded.
inline file_outcome failed(file_step step, const call_result& call) {
    return call.failed() ? failed(step, call.error) : std::nullopt;
}

}  // namespace records
