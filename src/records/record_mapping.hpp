#pragma once
// Records read straight from the file's cache through a mapping, with no copy of their own.
//
// A mapped page that cannot be read raises SIGBUS where a read would have returned an error:
// a page past the end of a file that another program cut short, a hole that a full file system
// cannot give a page, a read error of the disk. bring_in asks for the pages beforehand and says
// no instead; a page lost after that (the file cut meanwhile) is caught by read_guarded, which
// turns the signal into a failure of the work that touched it.

#include <cstdint>
#include <span>

#include "records/patient_record.hpp"

namespace records {

class record_mapping {
  public:
    record_mapping() = default;
    // Maps the first `count` records of the file open at `descriptor`; the mapping is empty
    // where the port or the file cannot be mapped.
    record_mapping(int descriptor, std::int64_t count);
    ~record_mapping();
    record_mapping(record_mapping&& other) noexcept;
    record_mapping& operator=(record_mapping&& other) noexcept;
    record_mapping(const record_mapping&) = delete;
    record_mapping& operator=(const record_mapping&) = delete;

    bool empty() const noexcept { return records_.empty(); }
    std::span<const patient_record> records() const noexcept { return records_; }

    // Reads the pages of records first .. first + count - 1 in now; false where one of them
    // cannot be read (touching it would raise SIGBUS). A kernel that cannot tell beforehand
    // passes: read_guarded still catches the signal.
    bool bring_in(std::int64_t first, std::int64_t count) const noexcept;

    // Runs `work`, which reads records of this mapping, on this thread; false when a page of
    // the mapping could not be read and the work was cut short there. On an empty mapping (the
    // records in memory of the caller's own) the work simply runs. `work` must hold nothing
    // that needs a destructor while it reads the mapping: it is left without unwinding.
    template <typename Work>
    bool read_guarded(Work& work) const noexcept {
        return guarded_call([](void* context) { (*static_cast<Work*>(context))(); }, &work);
    }

  private:
    bool guarded_call(void (*work)(void*), void* context) const noexcept;
    void release() noexcept;

    std::span<const patient_record> records_;
};

}  // namespace records
