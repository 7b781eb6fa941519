// The kind of access a failed step of the record file core was, as dos_error_code weighs it.

#include "records/file_failure.hpp"

namespace records {

file_access file_failure::access() const noexcept {
    switch (step) {
        case file_step::open:
            return file_access::open;
        case file_step::read:
            return file_access::read;
        case file_step::write:
        case file_step::sync:
        case file_step::create_new:
        case file_step::write_new:
        case file_step::create_journal:
        case file_step::journal:
        case file_step::repair:
        case file_step::keep_backup:
            return file_access::write;
        case file_step::truncate:
        case file_step::lock:
        case file_step::status:
        case file_step::finish_journal:
        case file_step::close:
        case file_step::resolve:
        case file_step::put_new_in_place:
            return file_access::other;
    }
    return file_access::other;
}

}  // namespace records
